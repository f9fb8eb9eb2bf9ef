#pragma once
// Putting several staged files in place as one change: when one move
// fails, those already made are undone and the files created removed. What
// cannot be undone at once stays in a backup folder with a list of where
// each file goes, for a later start or setup run to put back.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::setup {

// How a change that failed ended.
struct ReplaceFailure {
  Error cause;           // what failed
  bool restored = true;  // every previous file is back and every created one gone
  // When not restored: the ".orl-update-backup-*" folder that keeps the
  // previous files not yet back in place.
  std::string backupFolder;
};
using ReplaceResult = std::expected<void, ReplaceFailure>;

// Moves each staged file (key) over its final path (value), in the byte
// order of the staged paths, keeping the previous files in a
// ".orl-update-backup-*" folder beside appDir until all have moved. The
// folder first gets a restore list (each position's number and final
// path), so a change cut short can be put back later. Every path must pass
// the managed-path check against appDir. On failure the previous state is
// restored as far as possible; the backup folder stays, with its list, while
// any previous file is still in it.
ReplaceResult replaceFiles(const std::string& appDir,
                           const std::map<std::string, std::string>& stagedToFinal);

// Puts back what changes that could not be undone (or were cut short) left
// in ".orl-update-backup-*" folders beside appDir: each previous file goes
// back over its final path, when that path is one of allowedFinals and
// passes the managed-path check; anything else in the list is ignored. A
// folder goes once none of the previous files is left in it; one without a
// restore list is not touched. Fails with the first folder still holding
// previous files.
ReplaceResult finishPendingRestores(const std::string& appDir,
                                    const std::vector<std::string>& allowedFinals);

// Whether a ".orl-update-backup-*" folder lies beside appDir, so that
// finishPendingRestores has something to put back.
bool restorePending(const std::string& appDir);

}  // namespace orl::setup
