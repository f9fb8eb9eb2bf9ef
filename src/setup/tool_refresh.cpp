#include "setup/tool_refresh.h"

#include <atomic>
#include <mutex>

#include "common/task.h"
#include "platform/files.h"

namespace orl::setup {

void finishUpd(core::Latch& toolsReady) { toolsReady.open(); }

namespace {

// Clears the updating flag however the update ends, exceptions included, so
// one failed update can never leave every later one refused as running.
class UpdatingFlagClaim {
 public:
  explicit UpdatingFlagClaim(std::atomic<bool>& flag) : flag_(flag) {}
  ~UpdatingFlagClaim() { flag_.store(false); }
  UpdatingFlagClaim(const UpdatingFlagClaim&) = delete;
  UpdatingFlagClaim& operator=(const UpdatingFlagClaim&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Result<std::string> refreshYTDLP(SetupContext& ctx, jobs::YtdlpVersion& version) {
  auto& updating = ctx.state.updating;
  bool expected = false;
  if (!updating.compare_exchange_strong(expected, true)) {
    return fail("an update is already running");
  }
  bool lostYtdlp = false;
  auto outcome = [&]() -> Result<std::string> {
    // Declared in this order, so the tool lock is let go before the flag.
    const UpdatingFlagClaim claim(updating);
    std::unique_lock toolLock(ctx.toolLock);
    const std::string& ytdlp = ctx.state.paths.ytdlp;
    const bool hadYtdlp = platform::pathExists(ytdlp);
    auto got = download(ctx.state, kYtdlpReleaseURL, ytdlp, {}, *ctx.sources);
    ctx.installed.refresh();
    if (!got) {
      lostYtdlp = hadYtdlp && !platform::pathExists(ytdlp);
      return std::unexpected(got.error());
    }
    return version.ytdlpVersion(true);
  }();
  // A replacement that failed half-way and could not put the old yt-dlp
  // back leaves none: setup fetches it again, and the page shows that run
  // (and its failure, with Retry) instead of a screen with nothing to do.
  if (lostYtdlp) runSetup(ctx, /*force=*/false);
  return outcome;
}

void autoUpdate(SetupContext& ctx, jobs::YtdlpVersion& version) {
  (void)refreshYTDLP(ctx, version);
  finishUpd(ctx.state.toolsReady);
}

void decideTools(SetupContext& ctx, jobs::YtdlpVersion& version) {
  const core::Paths& paths = ctx.state.paths;
  if (needSetup(paths)) runSetup(ctx, /*force=*/false);
  if (!platform::pathExists(paths.setupMarker) || !toolsPresent(paths)) {
    finishUpd(ctx.state.toolsReady);
    return;
  }
  // Without a task for the refresh, the installed tools serve as they are.
  if (!startDetached([&ctx, &version] { autoUpdate(ctx, version); })) {
    finishUpd(ctx.state.toolsReady);
  }
}

}  // namespace orl::setup
