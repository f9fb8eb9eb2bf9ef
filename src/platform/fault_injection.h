#pragma once
// Making a file or process service fail on purpose, for tests of rollback
// and cleanup paths that run the real code. Nothing in the program arms a
// failure; unarmed, each service pays one relaxed atomic load for the check.
//
// Arm before starting the work under test (a thread started afterwards, or
// one that takes a lock the arming thread released, sees the arming).

#include <atomic>
#include <optional>
#include <string>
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

// The function's name, for test messages.
std::string_view name(Operation op);

// Makes the n-th call of op from now (1: the next one) fail with message, or
// with "<verb> <path>: injected failure" when message is empty, without
// touching anything; only that call fails. Counts the calls of every
// operation (as countCalls does), with op's count back at zero; other
// operations stay armed and counted as they were.
void failNth(Operation op, int n, std::string message = {});

// Disarms everything and counts the calls of every operation from zero on.
void countCalls();

// Calls of op since counting started (each call once, however it ends; a
// service that uses another counts for both: createHeldTempFile also counts
// a createNewFile). 0 when nothing is counted.
int calls(Operation op);

// Disarms everything and stops counting.
void clear();

namespace detail {
extern std::atomic<bool> active;
std::optional<std::unexpected<Error>> countCall(Operation op, std::string_view subject);
}  // namespace detail

// The injected failure when this call of op is the armed one. Used as the
// first line of each service: if (auto f = faults::check(op, path)) return *f;
inline std::optional<std::unexpected<Error>> check(Operation op, std::string_view subject) {
  if (!detail::active.load(std::memory_order_relaxed)) return std::nullopt;
  return detail::countCall(op, subject);
}

}  // namespace orl::platform::faults
