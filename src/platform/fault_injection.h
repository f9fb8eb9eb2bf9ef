#pragma once
// The check each file and process service makes first, so that tests can
// make it fail on purpose and run the real rollback and cleanup code. The
// failures come from a source that only the test-only library installs
// (platform/testing/fault_injection_control.h); the shipped program has
// none, and each check is one relaxed load of a null pointer.

#include <atomic>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace orl::platform::faults {

// The services that can be made to fail, named after their functions in
// files.h, open_file.h and process.h (writeOpenFile: OpenFile::writeAll).
// The held folder's calls count as their path-based kin: makeSubfolder as
// createDirectories, moveNoReplace as renameNoReplace, removeEntry as
// removeTree, removeFile as removeFile, createHeldFile as createNewFile.
enum class Operation {
  createDirectories,
  readFile,
  writeFile,
  removeFile,
  createNewFile,
  createNewDirectory,
  createTempFile,
  createUniqueFolder,
  removeTree,
  renameNoReplace,
  replaceFile,
  writeOpenFile,
  startProcess,
};
inline constexpr int kOperationCount = static_cast<int>(Operation::startProcess) + 1;

using Failure = std::optional<std::unexpected<Error>>;
// Decides whether this call of op on subject fails, and how.
using FailureSource = Failure (*)(Operation op, std::string_view subject);

namespace detail {
inline std::atomic<FailureSource> source{nullptr};
}  // namespace detail

// The injected failure when one is due for this call of op. Used as the
// first line of each service: if (auto f = faults::check(op, path)) return *f;
inline Failure check(Operation op, std::string_view subject) {
  const FailureSource source = detail::source.load(std::memory_order_relaxed);
  if (source == nullptr) return std::nullopt;
  return source(op, subject);
}

}  // namespace orl::platform::faults
