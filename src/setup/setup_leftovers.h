#pragma once
// What a setup, update or self-copy that was cut short (the program killed,
// the computer switched off) leaves in the application folder, and the
// previous tools a swap could not put back.

#include "core/paths.h"
#include "setup/replace_many.h"

namespace orl::setup {

// Puts the previous tools (and setup marker) kept in ".orl-update-backup-*"
// folders beside the application folder back in place and removes those
// folders. While that cannot be finished, the setup marker is removed, so
// the tools are not taken as ready and setup runs (and says why it
// fails); the folder stays. The failure names the folder still pending.
ReplaceResult finishPendingRestore(const core::Paths& paths);

// Finishes a pending restore (as above), then removes staging folders
// (".orl-setup-*") from the bin folder and partly written downloads and
// copies (".orl-download-*.part", ".orl-app-*.part") from the bin and
// application folders, and, once every tool is in place, the previous
// copies (".orl-previous-*") a replacement could not put back. Call it
// before a setup can start.
void removeSetupLeftovers(const core::Paths& paths);

}  // namespace orl::setup
