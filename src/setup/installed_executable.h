#pragma once
// The installed app executable that the shortcuts and the uninstall entry
// start: a program run from elsewhere (the Downloads folder) copies itself
// there, so the shortcuts never point at a missing file.

#include "common/result.h"
#include "core/paths.h"

namespace orl::setup {

// Puts a copy of the running executable at paths.installedExe when it runs
// from another place and that file is missing or differs: written beside
// it, then moved over it keeping a backup until the move has succeeded.
Result<void> installRunningExecutable(const core::Paths& paths);

}  // namespace orl::setup
