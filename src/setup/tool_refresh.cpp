#include "setup/tool_refresh.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/task.h"
#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/newest_release.h"
#include "setup/release_version.h"
#include "setup/replace_one.h"
#include "setup/staging_folder.h"
#include "tools/user_sentence.h"

namespace orl::setup {

void openToolsReady(core::Latch& toolsReady) { toolsReady.open(); }

namespace {

constexpr const char* kStoppedForUninstall =
    "the update was stopped because the app is being uninstalled";
constexpr const char* kAlreadyRunning = "an update is already running";
constexpr const char* kNotUpdatedSafely = "yt-dlp could not be updated safely: ";
constexpr auto kVersionRunLimit = std::chrono::seconds(10);

// Holds the updating flag for one update and clears it however the update
// ends, exceptions included, so one failed update can never leave every
// later one refused as running.
class UpdatingFlagClaim {
 public:
  explicit UpdatingFlagClaim(std::atomic<bool>& flag) : flag_(flag) {
    bool expected = false;
    held_ = flag_.compare_exchange_strong(expected, true);
  }
  ~UpdatingFlagClaim() {
    if (held_) flag_.store(false);
  }
  UpdatingFlagClaim(const UpdatingFlagClaim&) = delete;
  UpdatingFlagClaim& operator=(const UpdatingFlagClaim&) = delete;
  // False when another update holds the flag.
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_ = false;
};

// A staging folder in the bin folder, made once the folder is known to be
// the program's own.
Result<StagingFolder> stageInBinFolder(const core::Paths& paths) {
  if (auto safe = core::validateManagedPath(paths.appDir, paths.binDir); !safe) {
    return std::unexpected(safe.error());
  }
  if (auto made = platform::createDirectories(paths.binDir, 0755); !made) {
    return std::unexpected(made.error());
  }
  return StagingFolder::create(paths.binDir);
}

// Puts the staged yt-dlp over the installed one and reads its version, or
// takes the one it reported from the staging folder. Only this keeps the
// tools to itself: it waits for running jobs and probes and holds new ones
// back until done. lostYtdlp learns whether a replacement that failed
// half-way left no yt-dlp at all.
Result<std::string> swapInYtdlp(SetupContext& ctx, tools::YtdlpVersion& version,
                                const std::string& staged, bool& lostYtdlp,
                                const std::string& stagedReported = "") {
  const core::Paths& paths = ctx.state.paths;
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
  if (stagedReported.empty()) return version.ytdlpVersion(true);
  version.adopt(stagedReported);
  return stagedReported;
}

// A replacement that failed half-way and could not put the old yt-dlp back
// leaves none: setup fetches it again, and the page shows that run (and its
// failure, with Retry) instead of a screen with nothing to do.
void rerunSetupIfLost(SetupContext& ctx, bool lostYtdlp) {
  if (lostYtdlp) runSetup(ctx, /*force=*/false);
}

std::unexpected<Error> failWith(const char* sentence, const std::string& cause) {
  return fail(std::string(sentence) + "\n" + cause);
}

// The version the release server names as the newest. A build that trusts
// no key has nothing to check a release with, and asks no server. found
// learns that the server answered.
Result<std::string> findNewestRelease(const DownloadSources& sources,
                                      const std::atomic<bool>& uninstalling, bool* found) {
  if (sources.ytdlpReleaseKey.empty()) {
    return failWith(kNewestNotVerified, "no release key is configured");
  }
  auto newest = findNewestYtdlpVersion(sources, uninstalling);
  if (!newest) return failWith(kNewestNotFound, newest.error().message);
  if (found) *found = true;
  return newest;
}

// The installed yt-dlp, when it is already as new as the newest release.
std::optional<NewestYtdlp> installedWhenAsNew(tools::YtdlpVersion& version,
                                              const ReleaseVersion& newestVersion) {
  const std::string installedText = version.ytdlpVersion(false);
  const auto installed = ReleaseVersion::parse(installedText);
  if (installed && newestVersion <= *installed) {
    return NewestYtdlp{.version = installedText, .installed = false};
  }
  return std::nullopt;
}

// A validly signed old release must never take users back.
Result<void> refuseOlderThanPinned(const std::string& newest, const ReleaseVersion& newestVersion) {
  if (newestVersion < *ReleaseVersion::parse(kYtdlpPinnedVersion)) {
    return failWith(kNewestNotVerified, "the release named as the newest, " + newest +
                                            ", is older than the one this version of "
                                            "Orlinde was tested with");
  }
  return {};
}

// A release's yt-dlp in the staging folder that holds it.
struct StagedRelease {
  StagingFolder staging;
  std::string file;
};

// The newest release's yt-dlp, fetched into a new staging folder and checked
// against its digest in the release's signed checksum file.
Result<StagedRelease> fetchSignedRelease(const SetupContext& ctx, const std::string& newest) {
  const DownloadSources& sources = *ctx.sources;
  const std::atomic<bool>& uninstalling = ctx.state.uninstalling;
  auto asset = signedYtdlpAsset(newest, sources, uninstalling);
  if (!asset) return failWith(kNewestNotVerified, asset.error().message);
  auto staging = stageInBinFolder(ctx.state.paths);
  if (!staging) return failWith(kNewestNotDownloaded, staging.error().message);
  StagedRelease release{.staging = std::move(*staging), .file = {}};
  release.file = release.staging / pathnames::baseName(ctx.state.paths.ytdlp);
  const auto client = makeDownloadClient(sources.allowedHosts, sources.transport);
  if (auto got = downloadWithClient(asset->url, release.file, asset->digest, {}, &client,
                                    DownloadGuards{uninstalling, sources.allowedHosts},
                                    "the signed checksum file");
      !got) {
    return failWith(refusedWhatArrived(got.error()) ? kNewestNotVerified : kNewestNotDownloaded,
                    got.error().message);
  }
  return release;
}

// The version the fetched yt-dlp reports, when it is the release's. The
// signed checksum file does not say which release it belongs to; the
// program does, and a file from an older release must not pass as new.
// Asked as the installed one is, so the answers compare.
Result<std::string> confirmReportedVersion(const core::Paths& paths, const std::string& staged,
                                           const std::string& newest) {
  auto reported =
      tools::runVersionQuery(paths, staged, tools::YtdlpVersion::query(), kVersionRunLimit);
  if (!reported) {
    return failWith(kNewestNotVerified, "the downloaded yt-dlp: " + reported.error().message);
  }
  if (*reported != newest) {
    return failWith(kNewestNotVerified,
                    "the release " + newest + " reports itself as " + *reported);
  }
  return reported;
}

}  // namespace

Result<std::string> refreshYTDLP(SetupContext& ctx, tools::YtdlpVersion& version) {
  bool lostYtdlp = false;
  auto outcome = [&]() -> Result<std::string> {
    // Declared in this order, so the tool lock is let go first, then the
    // staging folder removed, then the flag cleared.
    const UpdatingFlagClaim claim(ctx.state.updating);
    if (!claim.held()) return fail(kAlreadyRunning);
    // Nothing is made for a release there is no pin to check against.
    if (!hasPinnedDigest(*ctx.sources, kYtdlpReleaseURL))
      return fail(std::string(kNoTrustedDigest));
    auto staging = stageInBinFolder(ctx.state.paths);
    if (!staging) return std::unexpected(staging.error());
    // Fetched and verified while jobs and probes go on with the yt-dlp in
    // place: a transfer that stalls holds up nothing but this update.
    const std::string staged = *staging / pathnames::baseName(ctx.state.paths.ytdlp);
    if (auto got = download(ctx.state, kYtdlpReleaseURL, staged, {}, *ctx.sources); !got) {
      return std::unexpected(got.error());
    }
    return swapInYtdlp(ctx, version, staged, lostYtdlp);
  }();
  rerunSetupIfLost(ctx, lostYtdlp);
  return outcome;
}

Result<NewestYtdlp> updateToNewestYtdlp(SetupContext& ctx, tools::YtdlpVersion& version,
                                        bool* found) {
  bool lostYtdlp = false;
  auto outcome = [&]() -> Result<NewestYtdlp> {
    const UpdatingFlagClaim claim(ctx.state.updating);
    if (!claim.held()) return fail(std::string(kNotUpdatedSafely) + kAlreadyRunning);
    auto newest = findNewestRelease(*ctx.sources, ctx.state.uninstalling, found);
    if (!newest) return std::unexpected(newest.error());
    const auto newestVersion = ReleaseVersion::parse(*newest);
    if (auto current = installedWhenAsNew(version, *newestVersion)) return *current;
    if (auto recent = refuseOlderThanPinned(*newest, *newestVersion); !recent) {
      return std::unexpected(recent.error());
    }
    auto release = fetchSignedRelease(ctx, *newest);
    if (!release) return std::unexpected(release.error());
    auto reported = confirmReportedVersion(ctx.state.paths, release->file, *newest);
    if (!reported) return std::unexpected(reported.error());
    auto swapped = swapInYtdlp(ctx, version, release->file, lostYtdlp, *reported);
    if (!swapped) return failWith(kNewestNotPutInPlace, swapped.error().message);
    return NewestYtdlp{.version = *swapped, .installed = true};
  }();
  rerunSetupIfLost(ctx, lostYtdlp);
  return outcome;
}

Result<YtdlpUpdateReport> updateYtdlp(SetupContext& ctx, tools::YtdlpVersion& version,
                                      const core::Preferences& preferences) {
  if (preferences.keepTestedYtdlp()) {
    auto pinned = refreshYTDLP(ctx, version);
    if (!pinned) return fail(kNotUpdatedSafely + tools::userSentence(pinned.error().message));
    return YtdlpUpdateReport{"The pinned, verified yt-dlp release is installed.", *pinned};
  }
  auto newest = updateToNewestYtdlp(ctx, version);
  if (!newest) return std::unexpected(newest.error());
  if (!newest->installed) {
    return YtdlpUpdateReport{
        "The installed yt-dlp " + newest->version + " is already the newest release.",
        newest->version};
  }
  return YtdlpUpdateReport{
      "yt-dlp " + newest->version + ", the newest verified release, is installed.",
      newest->version};
}

void autoUpdate(SetupContext& ctx, tools::YtdlpVersion& version, core::Preferences& preferences) {
  if (preferences.keepTestedYtdlp()) {
    (void)refreshYTDLP(ctx, version);
  } else {
    const auto now = std::chrono::system_clock::now();
    const auto checked = preferences.ytdlpCheckedAt();
    // A check dated in the future (the clock was set back) counts as due.
    const bool due = !checked || *checked > now || now - *checked >= kNewestCheckInterval;
    if (due) {
      bool found = false;
      (void)updateToNewestYtdlp(ctx, version, &found);
      // Without an answer (no network), the next start looks again.
      if (found) (void)preferences.setYtdlpCheckedAt(now);
    }
  }
  openToolsReady(ctx.state.toolsReady);
}

void decideTools(SetupContext& ctx, tools::YtdlpVersion& version, core::Preferences& preferences) {
  const core::Paths& paths = ctx.state.paths;
  if (needSetup(paths)) runSetup(ctx, /*force=*/false);
  if (!platform::pathExists(paths.setupMarker) || !toolsPresent(paths)) {
    openToolsReady(ctx.state.toolsReady);
    return;
  }
  // Without a task for the refresh, the installed tools serve as they are.
  if (!startDetached([&ctx, &version, &preferences] { autoUpdate(ctx, version, preferences); })) {
    openToolsReady(ctx.state.toolsReady);
  }
}

}  // namespace orl::setup
