#pragma once
// Refreshing yt-dlp at start and opening the tools-ready signal.

#include "core/latch.h"

namespace orl::setup {

// Marks the tools as ready for probes and jobs; only the first call counts.
void finishUpd(core::Latch& toolsReady);

// The start-up refresh of yt-dlp, run on a task of its own. Until the
// verified download exists it only declares the installed tools ready.
void autoUpdate(core::Latch& toolsReady);

}  // namespace orl::setup
