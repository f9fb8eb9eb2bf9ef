#include "setup/tool_refresh.h"

#include <atomic>
#include <mutex>

#include "common/task.h"
#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/file_replacement.h"
#include "setup/staging_folder.h"

namespace orl::setup {

void finishUpd(core::Latch& toolsReady) { toolsReady.open(); }

namespace {

constexpr const char* kStoppedForUninstall =
    "the update was stopped because the app is being uninstalled";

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
    // Declared in this order, so the tool lock is let go first, then the
    // staging folder removed, then the flag cleared.
    const UpdatingFlagClaim claim(updating);
    const core::Paths& paths = ctx.state.paths;
    // Nothing is made for a release there is no pin to check against.
    if (!hasPinnedDigest(*ctx.sources, kYtdlpReleaseURL))
      return fail(std::string(kNoTrustedDigest));
    if (auto safe = core::validateManagedPath(paths.appDir, paths.binDir); !safe) {
      return std::unexpected(safe.error());
    }
    if (auto made = platform::createDirectories(paths.binDir, 0755); !made) {
      return std::unexpected(made.error());
    }
    auto staging = StagingFolder::create(paths.binDir);
    if (!staging) return std::unexpected(staging.error());
    // Fetched and verified while jobs and probes go on with the yt-dlp in
    // place: a transfer that stalls holds up nothing but this update.
    const std::string staged = *staging / pathnames::baseName(paths.ytdlp);
    if (auto got = download(ctx.state, kYtdlpReleaseURL, staged, {}, *ctx.sources); !got) {
      return std::unexpected(got.error());
    }

    // Only the swap and the version read keep the tools to themselves.
    std::unique_lock toolLock(ctx.toolLock);
    if (ctx.state.uninstalling.load()) return fail(kStoppedForUninstall);
    if (auto safe = core::validateManagedPath(paths.appDir, paths.ytdlp); !safe) {
      return std::unexpected(safe.error());
    }
    const bool hadYtdlp = platform::pathExists(paths.ytdlp);
    auto replaced = replaceOne(staged, paths.ytdlp);
    ctx.installed.refresh();
    if (!replaced) {
      lostYtdlp = hadYtdlp && !platform::pathExists(paths.ytdlp);
      return std::unexpected(replaced.error());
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
