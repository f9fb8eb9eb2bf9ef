#pragma once
// Putting a verified file in the place of a tool: the file-system primitive
// and the single replacement built on it.

#include <functional>
#include <string>

#include "common/result.h"

namespace orl::setup {

// Moves source over target. With a backup path, target's previous content
// ends up there (ReplaceFileW; on POSIX a link of target to backup, then a
// rename of source over target); without one, a write-through move that
// fails when target exists. Errors: "ReplaceFileW failed: ..." or
// "MoveFileExW failed: ...".
Result<void> replaceKeepingBackup(const std::string& source, const std::string& target,
                                  const std::string& backup);

// Everything that replaces files calls replaceKeepingBackup through this
// one reference, so tests can make a chosen call fail.
using ReplaceKeepingBackupFunction =
    std::function<Result<void>(const std::string&, const std::string&, const std::string&)>;
ReplaceKeepingBackupFunction& replaceKeepingBackupReference();

// Moves a verified file over target, keeping target's old content under a
// reserved ".orl-previous-*" name until the move has succeeded.
Result<void> replaceOne(const std::string& source, const std::string& target);

}  // namespace orl::setup
