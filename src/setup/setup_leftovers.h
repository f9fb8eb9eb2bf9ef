#pragma once
// What a setup, update or self-copy that was cut short (the program killed,
// the computer switched off) leaves in the application folder.

#include "core/paths.h"

namespace orl::setup {

// Removes staging folders (".orl-setup-*") from the bin folder and partly
// written downloads and copies (".orl-download-*.part", ".orl-app-*.part")
// from the bin and application folders. Call it before a setup can start.
// The backup folder of a swap that could not be undone (".orl-update-
// backup-*") holds the only copy of the previous tools and stays.
void removeSetupLeftovers(const core::Paths& paths);

}  // namespace orl::setup
