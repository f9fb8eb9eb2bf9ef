#pragma once
// The two moves that put a new file in the place of an old one: a swap that
// keeps the old content under a backup name, and a move that never
// replaces anything. Both fail with the system's reason alone ("file
// exists"), for the caller to word the sentence.

#include <string>

#include "common/result.h"

namespace orl::platform {

// Moves source over target; target's previous content stays under backup,
// which must not exist yet. Windows: ReplaceFileW. POSIX: target is linked
// to backup, source renamed over target (the link undone when that fails),
// then the folder synced.
Result<void> swapKeepingBackup(const std::string& source, const std::string& target,
                               const std::string& backup);

// Moves source to target, on the disk before it returns; fails when target
// exists. Windows: MoveFileExW with MOVEFILE_WRITE_THROUGH. POSIX: a rename
// that does not replace (a link and an unlink where the file system has no
// such rename), then the folder synced.
Result<void> moveWriteThrough(const std::string& source, const std::string& target);

}  // namespace orl::platform
