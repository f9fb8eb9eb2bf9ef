#include "setup/installed_executable.h"

#include <array>

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/process.h"
#include "setup/replace_one.h"
#include "setup/verified_download.h"

namespace orl::setup {
namespace {

Result<void> copyInto(platform::OpenFile& from, platform::OpenFile& to) {
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto n = from.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto w = to.writeAll(std::span<const char>(buffer.data(), *n)); !w) return w;
  }
  if (auto s = to.sync(); !s) return s;
  return to.close();
}

}  // namespace

Result<void> installRunningExecutable(const core::Paths& paths) {
  const std::string own = platform::ownExecutablePath();
  if (own.empty()) return fail("the running program could not be found");
  if (core::samePath(own, paths.installedExe)) return {};
  if (platform::pathExists(paths.installedExe)) {
    auto ownDigest = fileSHA256(own);
    auto installedDigest = fileSHA256(paths.installedExe);
    if (ownDigest && installedDigest && *ownDigest == *installedDigest) return {};
  }
  if (auto safe = core::validateManagedPath(paths.appDir, paths.installedExe); !safe) return safe;

  auto from = platform::OpenFile::openForReading(own);
  if (!from) return std::unexpected(from.error());
  auto staged = platform::createUniqueFile(paths.appDir, ".orl-app-", ".part", 0755);
  if (!staged) return std::unexpected(staged.error());
  const std::string stagedPath = staged->path();
  auto copied = copyInto(*from, *staged);
  if (copied) copied = replaceOne(stagedPath, paths.installedExe);
  if (!copied) {
    (void)staged->close();
    (void)platform::removeFile(stagedPath);
  }
  return copied;
}

}  // namespace orl::setup
