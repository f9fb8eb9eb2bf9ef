#pragma once
// The process-wide objects the request handlers share.

#include <chrono>
#include <functional>

#include "core/preferences.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "jobs/job_queue.h"
#include "server/embedded.h"
#include "setup/desktop_integration.h"
#include "setup/setup_run.h"
#include "setup/setup_state.h"
#include "tools/tool_lock.h"
#include "tools/tool_version.h"

namespace orl::server {

struct AppContext {
  core::RunState state;
  core::OutputFolder output{state.paths};
  core::Preferences preferences{state.paths};
  setup::SetupStatus setup;
  setup::InstalledTools installed{state.paths};
  // Probes and downloads share it; setup and the yt-dlp update take it alone.
  tools::ToolLock toolLock;
  // The finished downloads kept between runs; the queue records into it.
  jobs::JobHistory history{state.paths};
  // Start-up gives it the runner.
  jobs::JobQueue jobs{state.toolsReady};
  // The tools' versions About shows.
  tools::YtdlpVersion ytdlp{state.paths};
  tools::DenoVersion deno{state.paths};
  tools::FfmpegVersion ffmpeg{state.paths};
  // The icon file the shortcuts name; start-up sets its first value.
  setup::CurrentIcon icon;
  setup::SetupContext setupRun{state,     setup, toolLock,
                               installed, icon,  {embedded::appIcon(), embedded::appLogo()}};
  // Ends the program as the page's Quit does; set before the server starts.
  std::function<void()> quit;
  // How long cancelled downloads get to end their tools and clean up.
  std::chrono::milliseconds cancelLimit{3000};
  // How long an uninstall waits for a setup run to reach its next step
  // and stop; a shortcut step that starts PowerShell can take seconds.
  std::chrono::milliseconds setupStopLimit{20000};

  AppContext() { jobs.setHistory(history); }

  bool setupRunning() const { return setup.setupRunning(); }
};

}  // namespace orl::server
