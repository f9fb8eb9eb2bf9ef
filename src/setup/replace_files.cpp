/*
 * Swaps a set of staged files into place one by one and reverses the swaps when a step fails. The
 * forward pass records each replaced file with its backup, and each final path it filled, in two
 * lists. On failure the rollback reads both: the first to bring old content back, the second to
 * delete files that are new. Both directions go through the same replace function, so undoing is
 * itself a replacement.
 */
#include "setup/replace_files.h"

#include <vector>

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/file_replacement.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

struct Move {
  std::string final;
  std::string backup;  // where final's previous content went
};

// Removes path; a path that is not there counts as removed.
bool removeIfPresent(const std::string& path) {
  // A failed removal is looked at again, so only a path confirmed missing passes; if the lookup
  // fails too, the result is false.
  if (platform::removeFile(path)) return true;
  auto info = platform::statNoFollow(path);
  return info && !info->exists;
}

// Undoes the moves, latest first, then removes the files that did not
// exist before. Whether everything was undone.
bool rollBack(const std::string& backupFolder, const std::vector<Move>& moves,
              const std::vector<std::string>& written) {
  auto& replace = replaceKeepingBackupReference();
  bool undone = true;
  // Testing before decrementing keeps the unsigned index from wrapping: three moves give 2, 1, 0,
  // and an empty list gives none.
  for (std::size_t i = moves.size(); i-- > 0;) {
    const Move& move = moves[i];
    // The new content steps aside into a scratch name, which then goes.
    const std::string scratch = pn::join(backupFolder, "rollback-" + std::to_string(i));
    // A failure is only noted, so the remaining files still get their turn.
    if (!replace(move.backup, move.final, scratch)) undone = false;
    if (!removeIfPresent(scratch)) undone = false;
  }
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    bool replacedOne = false;
    // Replaced files are listed in written as well; deleting them here would destroy the content
    // just put back.
    for (const Move& move : moves) replacedOne = replacedOne || core::samePath(*it, move.final);
    if (!replacedOne && !removeIfPresent(*it)) undone = false;
  }
  return undone;
}

}  // namespace

Result<void> replaceFiles(const std::string& appDir,
                          const std::map<std::string, std::string>& stagedToFinal) {
  if (stagedToFinal.empty()) return {};
  auto backupFolder = platform::createUniqueFolder(pn::parent(appDir), ".orl-update-backup-");
  if (!backupFolder) return std::unexpected(backupFolder.error());

  auto& replace = replaceKeepingBackupReference();
  std::vector<Move> moves;
  std::vector<std::string> written;
  // std::map orders std::string keys by their bytes, unsigned.
  auto forward = [&]() -> Result<void> {
    std::size_t position = 0;
    for (const auto& [staged, final] : stagedToFinal) {
      // New files use up a number too: if only the second pair replaces something, its backup is
      // "1" while its index in moves is 0.
      const std::size_t j = position++;
      if (auto r = core::validateManagedPath(appDir, staged); !r) return r;
      if (auto r = core::validateManagedPath(appDir, final); !r) return r;
      auto before = platform::statNoFollow(final);
      if (!before) return std::unexpected(before.error());
      if (before->exists) {
        const std::string backup = pn::join(*backupFolder, std::to_string(j));
        if (auto r = replace(staged, final, backup); !r) return r;
        moves.push_back({final, backup});
        written.push_back(final);
      }
      auto after = platform::statNoFollow(final);
      if (!after) return std::unexpected(after.error());
      if (!after->exists) {
        if (auto r = replace(staged, final, ""); !r) return r;
        written.push_back(final);
      }
    }
    return {};
  };
  auto done = forward();
  if (!done) {
    // After an incomplete rollback the folder may hold the only copy of a previous file.
    if (rollBack(*backupFolder, moves, written)) (void)platform::removeTree(*backupFolder);
    return done;
  }
  (void)platform::removeTree(*backupFolder);
  return {};
}

}  // namespace orl::setup
