#include "setup/file_replacement.h"

#include "platform/file_swap.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"

namespace orl::setup {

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

Result<void> replaceOne(const std::string& source, const std::string& target) {
  auto info = platform::statNoFollow(target);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return replaceKeepingBackupReference()(source, target, "");

  // A fresh name beside target that nobody else holds; the swap needs it
  // free, so the placeholder goes again at once.
  auto reserved = platform::createUniqueFile(pathnames::parent(target), ".orl-previous-", "");
  if (!reserved) return std::unexpected(reserved.error());
  const std::string backup = reserved->path();
  if (auto closed = reserved->close(); !closed) {
    (void)platform::removeFile(backup);
    return closed;
  }
  if (auto removed = platform::removeFile(backup); !removed) return removed;

  // On failure the name is left alone: the old content may be there now.
  if (auto replaced = replaceKeepingBackupReference()(source, target, backup); !replaced) {
    return replaced;
  }
  (void)platform::removeFile(backup);
  return {};
}

}  // namespace orl::setup
