#pragma once
// Setup: fetches and verifies the tools that are missing (or all of them
// for a repair), stages them with the setup marker, swaps them in as one
// unit, then installs the icon, the shortcuts and the uninstall entry.
// One run at a time, reported through the setup record the page polls.

#include <cstddef>

#include "core/run_state.h"
#include "setup/desktop_integration.h"
#include "setup/setup_state.h"
#include "setup/verified_download.h"
#include "tools/tool_lock.h"

namespace orl::setup {

// What a run works with; every member outlives the runs.
struct SetupContext {
  core::RunState& state;  // the paths and the uninstalling and updating flags
  SetupStatus& status;
  tools::ToolLock& toolLock;
  InstalledTools& installed;
  CurrentIcon& icon;
  DesktopIcon iconImage;
  const DownloadSources* sources = &builtInDownloadSources();
};

// The lines of the setup record.
inline constexpr std::size_t kYtdlpItem = 0;
inline constexpr std::size_t kFFmpegItem = 1;
inline constexpr std::size_t kDenoItem = 2;
inline constexpr std::size_t kInstallItem = 3;

// Starts a run on a task of its own unless one is running (then the
// running one goes on with its own force value).
void runSetup(SetupContext& ctx, bool force);

// The run itself, on the calling task, for a record beginRun made current.
void setupTask(SetupContext& ctx, bool force);

}  // namespace orl::setup
