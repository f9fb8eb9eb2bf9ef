#pragma once
// Keeping yt-dlp current: the update to the newest release that yt-dlp's
// release key has signed, or, when the user keeps the release this build
// was tested with, a re-install of that pinned release. Runs in the
// background at the start of an installed program and when the user asks.
// Also opens the tools-ready signal that probes and jobs wait for at start.

#include <string>

#include "common/result.h"
#include "core/latch.h"
#include "core/preferences.h"
#include "setup/setup_run.h"
#include "tools/tool_version.h"

namespace orl::setup {

// Marks the tools as ready for probes and jobs; only the first call counts.
void openToolsReady(core::Latch& toolsReady);

// Downloads the pinned, verified yt-dlp into a staging folder, then puts
// it over the installed one and reads its version again. One at a time: a
// second call while one runs fails at once with "an update is already
// running". Jobs and probes go on during the transfer; the swap and the
// version read wait for those running (and for a setup's swap) and hold
// new ones back until they are done.
Result<std::string> refreshYTDLP(SetupContext& ctx, tools::YtdlpVersion& version);

// What an update to the newest release did.
struct NewestYtdlp {
  std::string version;     // the version installed now
  bool installed = false;  // false: the installed one was already the newest
};

// What an update of the newest release fails with, before its cause.
inline constexpr const char* kNewestNotFound =
    "The newest yt-dlp release could not be found, so the installed one was kept.";
inline constexpr const char* kNewestNotVerified =
    "The newest yt-dlp release could not be verified, so the installed one was kept.";
inline constexpr const char* kNewestNotDownloaded =
    "The newest yt-dlp release could not be downloaded, so the installed one was kept.";
inline constexpr const char* kNewestNotPutInPlace =
    "The newest yt-dlp release could not be put in place, so the installed one was kept.";

// Finds yt-dlp's newest release and installs it when it is newer than the
// installed one (and not older than the pinned release), its checksum
// file is signed by the release key and the file it names matches its
// digest, passes the executable check and reports the release's version.
// The transfers run without the tool lock, as in refreshYTDLP, and so does
// the single flight. A failure is one of the sentences above, a line feed
// and its cause; the installed yt-dlp is then left exactly as it was.
// found, when given, learns whether the release was found (a network
// that is down leaves it false).
Result<NewestYtdlp> updateToNewestYtdlp(SetupContext& ctx, tools::YtdlpVersion& version,
                                        bool* found = nullptr);

// What the Update button shows.
struct YtdlpUpdateReport {
  std::string message;
  std::string version;
};

// The Update button: the newest release, or the pinned one when the user
// keeps that. Failures are the sentence the page shows.
Result<YtdlpUpdateReport> updateYtdlp(SetupContext& ctx, tools::YtdlpVersion& version,
                                      const core::Preferences& preferences);

// How long the start-up check waits before it looks for a newer release again.
inline constexpr std::chrono::hours kNewestCheckInterval{24};

// The start-up refresh, run on a task of its own: the pinned re-install
// when the user keeps that release, else a look for the newest release
// unless the last one that got an answer is less than a day old; its
// outcome unseen. Then openToolsReady.
void autoUpdate(SetupContext& ctx, tools::YtdlpVersion& version, core::Preferences& preferences);

// What accepted terms unlock, at start or at the first acceptance: setup
// when something is missing; then the tools-ready signal at once when
// there is no setup marker or a tool is missing, else the background
// refresh, which opens it when done.
void decideTools(SetupContext& ctx, tools::YtdlpVersion& version, core::Preferences& preferences);

}  // namespace orl::setup
