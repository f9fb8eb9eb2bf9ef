#pragma once
// Re-installing the pinned yt-dlp release: in the background at every start
// of an installed program, and when the user asks for it. Also opens the
// tools-ready signal that probes and jobs wait for at start.

#include <string>

#include "common/result.h"
#include "core/latch.h"
#include "jobs/tool_version.h"
#include "setup/setup_run.h"

namespace orl::setup {

// Marks the tools as ready for probes and jobs; only the first call counts.
void finishUpd(core::Latch& toolsReady);

// Downloads the pinned, verified yt-dlp into a staging folder, then puts
// it over the installed one and reads its version again. One at a time: a
// second call while one runs fails at once with "an update is already
// running". Jobs and probes go on during the transfer; the swap and the
// version read wait for those running (and for a setup's swap) and hold
// new ones back until they are done.
Result<std::string> refreshYTDLP(SetupContext& ctx, jobs::YtdlpVersion& version);

// The start-up refresh, run on a task of its own: refreshYTDLP with its
// outcome ignored, then finishUpd.
void autoUpdate(SetupContext& ctx, jobs::YtdlpVersion& version);

// What accepted terms unlock, at start or at the first acceptance: setup
// when something is missing; then the tools-ready signal at once when
// there is no setup marker or a tool is missing, else the background
// refresh, which opens it when done.
void decideTools(SetupContext& ctx, jobs::YtdlpVersion& version);

}  // namespace orl::setup
