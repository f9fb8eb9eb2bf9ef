#include "setup/tool_refresh.h"

#include <mutex>

#include "common/task.h"
#include "platform/files.h"

namespace orl::setup {

void finishUpd(core::Latch& toolsReady) { toolsReady.open(); }

Result<std::string> refreshYTDLP(SetupContext& ctx, jobs::YtdlpVersion& version) {
  auto& updating = ctx.state.updating;
  bool expected = false;
  if (!updating.compare_exchange_strong(expected, true)) {
    return fail("an update is already running");
  }
  Result<std::string> outcome;
  {
    std::unique_lock toolLock(ctx.toolLock);
    auto got = download(ctx.state, kYtdlpReleaseURL, ctx.state.paths.ytdlp, {}, *ctx.sources);
    ctx.installed.refresh();
    if (got) {
      outcome = version.ytdlpVersion(true);
    } else {
      outcome = std::unexpected(got.error());
    }
  }
  updating.store(false);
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
