#include "setup/replace_one.h"

#include "platform/file_swap.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"

namespace orl::setup {

namespace {

// A fresh name in folder that nobody else holds; the swap needs it free, so
// the placeholder goes again at once.
Result<std::string> reserveName(const std::string& folder, std::string_view prefix) {
  auto reserved = platform::createUniqueFile(folder, prefix, "");
  if (!reserved) return std::unexpected(reserved.error());
  const std::string name = reserved->path();
  if (auto closed = reserved->close(); !closed) {
    (void)platform::removeFile(name);
    return std::unexpected(closed.error());
  }
  if (auto removed = platform::removeFile(name); !removed) return std::unexpected(removed.error());
  return name;
}

}  // namespace

Result<void> replaceKeepingBackup(const std::string& source, const std::string& target,
                                  const std::string& backup) {
  if (backup.empty()) {
    if (auto moved = platform::moveWriteThrough(source, target); !moved) {
      return fail("MoveFileExW failed: " + moved.error().message);
    }
    return {};
  }
  if (auto swapped = platform::swapKeepingBackup(source, target, backup); !swapped) {
    return fail("ReplaceFileW failed: " + swapped.error().message);
  }
  return {};
}

ReplaceKeepingBackupFunction& replaceKeepingBackupReference() {
  static ReplaceKeepingBackupFunction reference = replaceKeepingBackup;
  return reference;
}

bool presentAt(const std::string& path) {
  auto info = platform::statNoFollow(path);
  return !info || info->exists;
}

Result<void> putBack(const std::string& backup, const std::string& target,
                     const std::string& scratch) {
  if (!presentAt(backup)) return {};
  auto& replace = replaceKeepingBackupReference();
  Result<void> done;
  if (presentAt(target)) done = replace(backup, target, scratch);
  // A swap that failed half-way can have moved target aside already.
  if (presentAt(backup) && !presentAt(target)) done = replace(backup, target, "");
  // The scratch name only ever holds content that is being replaced.
  if (presentAt(scratch)) {
    if (auto removed = platform::removeFile(scratch); !removed && done) done = removed;
  }
  if (done && presentAt(backup)) done = fail("the previous copy is still at " + backup);
  return done;
}

Result<void> replaceOne(const std::string& source, const std::string& target) {
  auto info = platform::statNoFollow(target);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return replaceKeepingBackupReference()(source, target, "");

  const std::string folder = pathnames::parent(target);
  auto backup = reserveName(folder, ".orl-previous-");
  if (!backup) return std::unexpected(backup.error());
  if (auto replaced = replaceKeepingBackupReference()(source, target, *backup); !replaced) {
    // The old content may have moved to the backup name before the failure.
    // When it cannot be put back it stays there, never removed.
    if (presentAt(*backup)) {
      if (auto scratch = reserveName(folder, ".orl-previous-")) {
        (void)putBack(*backup, target, *scratch);
      }
    }
    return replaced;
  }
  (void)platform::removeFile(*backup);
  return {};
}

}  // namespace orl::setup
