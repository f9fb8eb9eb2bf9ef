#pragma once
// Putting several staged files in place as one change: when one move
// fails, those already made are undone and the files created removed.

#include <map>
#include <string>

#include "common/result.h"

namespace orl::setup {

// Moves each staged file (key) over its final path (value), in the byte
// order of the staged paths, keeping the previous files in a
// ".orl-update-backup-*" folder beside appDir until all have moved. Every
// path must pass the managed-path check against appDir. On failure the
// previous state is restored as far as possible and the failed step's error
// returned; the backup folder stays when something could not be undone, so
// the previous files survive in it under their position's number.
Result<void> replaceFiles(const std::string& appDir,
                          const std::map<std::string, std::string>& stagedToFinal);

}  // namespace orl::setup
