#include "setup/setup_run.h"

#include <expected>
#include <map>
#include <mutex>
#include <string>

#include "common/task.h"
#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/pathnames.h"
#include "setup/installed_executable.h"
#include "setup/replace_many.h"
#include "setup/setup_leftovers.h"
#include "setup/setup_text.h"
#include "setup/staging_folder.h"
#include "setup/system_ffmpeg.h"
#include "setup/tool_archive.h"

namespace orl::setup {

namespace pn = orl::pathnames;

namespace {

constexpr const char* kYtdlpDownloadFailed =
    "The video downloader could not be downloaded. Please check your internet connection and "
    "press Retry.";
constexpr const char* kFFmpegDownloadFailed =
    "The video & audio converter could not be downloaded. Please check your internet connection "
    "and press Retry.";
constexpr const char* kUnpackFailed =
    "The converter was downloaded but could not be unpacked. Press Retry to try again.";
constexpr const char* kDenoFailed = "Could not download the JavaScript runtime.";
constexpr const char* kMarkerFailed = "The setup marker could not be staged safely.";
constexpr const char* kSwapFailed =
    "The verified tools could not be installed. Existing tools were restored.";
constexpr const char* kNotInstalled = "The verified tools could not be installed.";
constexpr const char* kStoppedForUninstall =
    "Setup was stopped because the app is being uninstalled.";
constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

void setItem(SetupStatus& status, std::size_t index, std::string_view state, double percent,
             const char* detail) {
  status.updateItem(index, [&](SetupItem& it) {
    it.status = state;
    it.percent = percent;
    it.detail = detail;
  });
}

DownloadProgress progressOf(SetupStatus& status, std::size_t index) {
  return [&status, index](std::int64_t done, std::int64_t total, double speed) {
    status.updateItem(index, [&](SetupItem& it) {
      if (total > 0) it.percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
      it.detail = transferDetail(done, total, speed);
    });
  };
}

std::string withCause(const char* sentence, const Error& cause) {
  return std::string(sentence) + "\n" + cause.message;
}

// A tool's pinned release archive for the line at index, fetched and
// unpacked into the staging folder. A failure carries the line's sentence
// (one for the transfer, one for unpacking) and its cause.
struct ArchiveStep {
  std::size_t index;
  const char* url;
  const ToolArchiveLayout& layout;
  const char* downloadFailed;
  const char* unpackFailed;
};

Result<void> stageArchive(SetupContext& ctx, const StagingFolder& staging,
                          const ArchiveStep& step) {
  const std::string archive = staging / ".orl-archive.zip";
  if (auto got =
          download(ctx.state, step.url, archive, progressOf(ctx.status, step.index), *ctx.sources);
      !got) {
    return fail(withCause(step.downloadFailed, got.error()));
  }
  ctx.status.updateItem(step.index, [](SetupItem& it) {
    it.percent = 100;
    it.detail = "Unpacking...";
  });
  auto unpacked = extractTool(archive, staging.path(), step.layout);
  (void)platform::removeFile(archive);
  if (!unpacked) return fail(withCause(step.unpackFailed, unpacked.error()));
  return {};
}

bool onWindows() { return pn::native() == pn::Flavour::windows; }

// Once an uninstall has begun, setup puts nothing more in place: whatever
// it added now would outlive the uninstall (the uninstall waits for the
// run to end before it removes anything).
bool uninstallBegun(const SetupContext& ctx) { return ctx.state.uninstalling.load(); }

// The app's own place on the desktop: the installed executable, the icon,
// the shortcuts and the uninstall entry. Failures here only change the
// line's detail. False when an uninstall stopped it.
bool installIntoDesktop(SetupContext& ctx) {
  const core::Paths& paths = ctx.state.paths;
  ctx.status.updateItem(kInstallItem, [](SetupItem& it) {
    it.status = item_status::working;
    it.percent = 30;
  });
  const bool copied = static_cast<bool>(installRunningExecutable(paths));
  const auto now = std::chrono::system_clock::now();
  writeFreshIcon(ctx.icon, paths.appDir, ctx.iconImage,
                 std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  ctx.status.updateItem(kInstallItem, [](SetupItem& it) { it.percent = 70; });
  const std::string iconPath = ctx.icon.path();
  if (uninstallBegun(ctx)) return false;
  const bool shortcuts = static_cast<bool>(createShortcuts(paths, iconPath));
  if (uninstallBegun(ctx)) return false;
  registerUninstall(paths, iconPath);
  removeOlderIcons(ctx.icon, paths.appDir);
  refreshIcons();
  const char* detail = !copied     ? "Tools installed (the app could not be copied to its folder)"
                       : shortcuts ? "Desktop and Start Menu shortcuts added"
                                   : "App installed (the desktop shortcut could not be created)";
  setItem(ctx.status, kInstallItem, item_status::done, 100, detail);
  return true;
}

// Why a run ended early: the line to mark and the sentence to show.
struct RunFailure {
  std::size_t item;
  std::string sentence;
};

using RunStep = std::expected<void, RunFailure>;

std::unexpected<RunFailure> failAt(std::size_t item, std::string sentence) {
  return std::unexpected(RunFailure{.item = item, .sentence = std::move(sentence)});
}

// The application folder and its bin folder, made when missing, each known
// to be the program's own before anything is put in them.
RunStep openSafeFolders(const core::Paths& paths) {
  const std::string root = pn::parent(paths.appDir);
  if (!core::validateManagedPath(root, paths.appDir)) {
    return failAt(kNoItem, "The install folder is unsafe. Nothing was changed.");
  }
  if (!platform::createDirectories(paths.binDir, 0755)) {
    return failAt(kNoItem, "The application folder could not be opened.");
  }
  if (!core::validateManagedPath(root, paths.binDir)) {
    return failAt(kNoItem, "The install folder became unsafe. Nothing was changed.");
  }
  return {};
}

// Previous tools a failed swap could not put back go back first, so what
// is missing is known before anything is fetched.
RunStep putBackPreviousTools(SetupContext& ctx) {
  auto pending = finishPendingRestore(ctx.state.paths);
  ctx.installed.refresh();
  if (!pending) {
    return failAt(kNoItem, toolsNotPutBackText(pending.error().backupFolder) + "\n" +
                               pending.error().cause.message);
  }
  return {};
}

// The tools a run fetches into its staging folder (each one missing, or
// all of them when forced), then the setup marker, with where each staged
// file goes once all are there.
struct ToolStaging {
  SetupContext& ctx;
  const StagingFolder& staging;
  bool force;
  std::map<std::string, std::string> stagedToFinal;

  RunStep stageAll() {
    if (auto staged = stageYtdlp(); !staged) return staged;
    if (auto staged = stageFFmpeg(); !staged) return staged;
    if (auto staged = stageDeno(); !staged) return staged;
    return stageMarker();
  }

  RunStep stageYtdlp() {
    const core::Paths& paths = ctx.state.paths;
    if (!force && platform::statNoFollow(paths.ytdlp).value_or(platform::FileInfo{}).exists) {
      setItem(ctx.status, kYtdlpItem, item_status::done, 100, "Already on your computer");
      return {};
    }
    ctx.status.updateItem(kYtdlpItem, [](SetupItem& it) { it.status = item_status::working; });
    const std::string staged = staging / pn::baseName(paths.ytdlp);
    if (auto got = download(ctx.state, kYtdlpReleaseURL, staged, progressOf(ctx.status, kYtdlpItem),
                            *ctx.sources);
        !got) {
      return failAt(kYtdlpItem, withCause(kYtdlpDownloadFailed, got.error()));
    }
    stagedToFinal[staged] = paths.ytdlp;
    setItem(ctx.status, kYtdlpItem, item_status::done, 100, "Ready");
    return {};
  }

  // The pinned archive on Windows, the system's package on Linux.
  RunStep stageFFmpeg() {
    const core::Paths& paths = ctx.state.paths;
    if (!force && platform::pathExists(paths.ffmpeg) && platform::pathExists(paths.ffprobe)) {
      setItem(ctx.status, kFFmpegItem, item_status::done, 100, "Already on your computer");
      return {};
    }
    ctx.status.updateItem(kFFmpegItem, [](SetupItem& it) { it.status = item_status::working; });
    auto staged = onWindows() ? stageArchive(ctx, staging,
                                             {kFFmpegItem, kFFmpegArchiveURL, ffmpegArchive(),
                                              kFFmpegDownloadFailed, kUnpackFailed})
                              : stageSystemFFmpeg(staging.path(), paths.binDir);
    if (!staged) return failAt(kFFmpegItem, staged.error().message);
    stagedToFinal[staging / pn::baseName(paths.ffmpeg)] = paths.ffmpeg;
    stagedToFinal[staging / pn::baseName(paths.ffprobe)] = paths.ffprobe;
    setItem(ctx.status, kFFmpegItem, item_status::done, 100, "Ready");
    return {};
  }

  // The JavaScript runtime yt-dlp runs some sites' scripts in: the pinned
  // release archive on both systems.
  RunStep stageDeno() {
    const core::Paths& paths = ctx.state.paths;
    if (!force && platform::pathExists(paths.deno)) {
      setItem(ctx.status, kDenoItem, item_status::done, 100, "Already on your computer");
      return {};
    }
    ctx.status.updateItem(kDenoItem, [](SetupItem& it) { it.status = item_status::working; });
    auto staged = stageArchive(
        ctx, staging, {kDenoItem, kDenoArchiveURL, denoArchive(), kDenoFailed, kDenoFailed});
    if (!staged) return failAt(kDenoItem, staged.error().message);
    stagedToFinal[staging / pn::baseName(paths.deno)] = paths.deno;
    setItem(ctx.status, kDenoItem, item_status::done, 100, "Ready");
    return {};
  }

  RunStep stageMarker() {
    const core::Paths& paths = ctx.state.paths;
    const auto now = std::chrono::system_clock::now();
    const std::string marker = staging / pn::baseName(paths.setupMarker);
    if (auto written =
            platform::writeFile(marker, setupMarkerText(now, platform::utcOffsetAt(now)), 0600);
        !written) {
      return failAt(kInstallItem, withCause(kMarkerFailed, written.error()));
    }
    stagedToFinal[marker] = paths.setupMarker;
    return {};
  }
};

// Everything staged swapped in as one unit, once running jobs and probes
// have let the tools go. The tool lock is let go before the line shows how
// it went.
RunStep swapInStaged(SetupContext& ctx, std::unique_lock<tools::ToolLock>& toolLock,
                     const std::map<std::string, std::string>& stagedToFinal) {
  const core::Paths& paths = ctx.state.paths;
  if (!toolLock.owns_lock()) toolLock.lock();
  if (uninstallBegun(ctx)) return failAt(kNoItem, kStoppedForUninstall);
  auto swapped = replaceFiles(paths.appDir, stagedToFinal);
  if (!swapped && !swapped.error().restored) {
    // The tools may be a mix of old and new: without the marker they do not
    // count as ready until the next start or run puts the old ones back.
    (void)platform::removeFile(paths.setupMarker);
  }
  ctx.installed.refresh();
  toolLock.unlock();
  if (!swapped) {
    const ReplaceFailure& failure = swapped.error();
    if (failure.restored) return failAt(kFFmpegItem, withCause(kSwapFailed, failure.cause));
    return failAt(kFFmpegItem, std::string(kNotInstalled) + " " +
                                   toolsNotPutBackText(failure.backupFolder) + "\n" +
                                   failure.cause.message);
  }
  return {};
}

}  // namespace

void runSetup(SetupContext& ctx, bool force) {
  if (!ctx.status.beginRun()) return;
  std::string why;
  if (!startDetached([&ctx, force] { setupTask(ctx, force); }, &why)) {
    ctx.status.failRun(kNoItem, "Setup could not be started: " + why);
  }
}

// With the tools in place, the tool lock is taken only where tool files
// change: fetching, verifying and unpacking go on in the staging folder
// while jobs and probes use the tools, so a stalled transfer holds up
// nothing but setup. While a tool is missing (or previous ones are still
// to be put back) no job can run anyway: the run holds the lock throughout,
// and jobs that come meanwhile wait for it instead of failing.
void setupTask(SetupContext& ctx, bool force) {
  const core::Paths& paths = ctx.state.paths;
  SetupStatus& status = ctx.status;
  // Only a run of setup leaves previous tools to put back.
  const bool restoring = restorePending(paths.appDir);
  std::unique_lock toolLock(ctx.toolLock, std::defer_lock);
  if (restoring || !jobToolsPresent(paths)) toolLock.lock();
  auto failed = [&status](const RunFailure& failure) {
    status.failRun(failure.item, failure.sentence);
  };

  if (auto safe = openSafeFolders(paths); !safe) return failed(safe.error());
  if (restoring) {
    if (auto back = putBackPreviousTools(ctx); !back) return failed(back.error());
  }
  auto staging = StagingFolder::create(paths.binDir);
  if (!staging) return failed({kNoItem, "A temporary setup folder could not be created."});
  ToolStaging toStage{.ctx = ctx, .staging = *staging, .force = force, .stagedToFinal = {}};
  if (auto staged = toStage.stageAll(); !staged) return failed(staged.error());
  if (auto swapped = swapInStaged(ctx, toolLock, toStage.stagedToFinal); !swapped) {
    return failed(swapped.error());
  }

  if (uninstallBegun(ctx) || !installIntoDesktop(ctx)) {
    return status.failRun(kInstallItem, kStoppedForUninstall);
  }
  status.endRun();
}

}  // namespace orl::setup
