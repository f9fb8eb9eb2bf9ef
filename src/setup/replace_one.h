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
// "MoveFileExW failed: ...". A failed ReplaceFileW may have done half the
// work: target's content under the backup name, target missing or not.
Result<void> replaceKeepingBackup(const std::string& source, const std::string& target,
                                  const std::string& backup);

// Everything that replaces files calls replaceKeepingBackup through this
// one reference, so tests can make a chosen call fail.
using ReplaceKeepingBackupFunction =
    std::function<Result<void>(const std::string&, const std::string&, const std::string&)>;
ReplaceKeepingBackupFunction& replaceKeepingBackupReference();

// Whether something is at path; when that cannot be told, it counts as
// there, so nothing is taken for gone that may not be.
bool presentAt(const std::string& path);

// Puts the previous content kept at backup back at target, from whatever a
// replacement (finished or failed half-way) left: moved back when target is
// missing, swapped in when it exists (target's content steps aside to
// scratch, a free name, which is then removed). A missing backup leaves
// nothing to do. Fails while backup is still there.
Result<void> putBack(const std::string& backup, const std::string& target,
                     const std::string& scratch);

// Moves a verified file over target, keeping target's old content under a
// reserved ".orl-previous-*" name until the move has succeeded; when the
// move fails, that content is put back.
Result<void> replaceOne(const std::string& source, const std::string& target);

}  // namespace orl::setup
