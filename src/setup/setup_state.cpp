/*
 * Keeps setup's progress in one record behind a mutex and answers from the disk which tools are
 * there. beginRun claims the record, updateItem changes its lines, and failRun or endRun clears
 * running and wakes waitUntilEnded. snapshot returns a copy, so readers work on it without the
 * lock. InstalledTools caches its answer under a mutex of its own, while needSetup looks at the
 * disk on each call.
 */
#include "setup/setup_state.h"

#include <algorithm>

#include "platform/files.h"

namespace orl::setup {

SetupRecord SetupStatus::snapshot() const {
  std::lock_guard lock(lock_);
  return current_;
}

void SetupStatus::replace(SetupRecord next) {
  std::lock_guard lock(lock_);
  current_ = std::move(next);
  if (!current_.running) ended_.notify_all();
}

bool SetupStatus::setupRunning() const {
  std::lock_guard lock(lock_);
  return current_.running;
}

namespace {

// The lines of every run, waiting, in their order.
std::vector<SetupItem> freshSetupItems() {
  // The order must match kYtdlpItem to kInstallItem, 0 to 3, which index these lines.
  return {
      {.name = "Video downloader (yt-dlp)", .status = std::string(item_status::waiting)},
      {.name = "Video & audio converter (FFmpeg)", .status = std::string(item_status::waiting)},
      {.name = "Get the JavaScript runtime", .status = std::string(item_status::waiting)},
      {.name = "Install Orlinde and add shortcuts", .status = std::string(item_status::waiting)}};
}

}  // namespace

bool SetupStatus::beginRun() {
  std::lock_guard lock(lock_);
  // Tested and claimed under one lock, so of two simultaneous callers only one gets true.
  if (current_.running) return false;
  current_ = {.running = true, .error = "", .items = freshSetupItems()};
  return true;
}

void SetupStatus::updateItem(std::size_t index, const std::function<void(SetupItem&)>& change) {
  std::lock_guard lock(lock_);
  // change runs with the non-recursive lock_ held, so calling a SetupStatus method from it would
  // deadlock.
  if (index < current_.items.size()) change(current_.items[index]);
}

void SetupStatus::failRun(std::size_t index, std::string error) {
  std::lock_guard lock(lock_);
  if (index < current_.items.size()) current_.items[index].status = item_status::error;
  current_.error = std::move(error);
  current_.running = false;
  ended_.notify_all();
}

void SetupStatus::endRun() {
  std::lock_guard lock(lock_);
  current_.running = false;
  ended_.notify_all();
}

bool SetupStatus::waitUntilEnded(std::chrono::milliseconds limit) const {
  std::unique_lock lock(lock_);
  // Returns at once when nothing runs; after a timeout the answer is false if the run still goes
  // on.
  return ended_.wait_for(lock, limit, [this] { return !current_.running; });
}

bool InstalledTools::present() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A look at 10.0 s answers calls until 11.0 s, missing tools included, unless refresh() clears
  // checked_.
  if (!checked_ || now - checkedAt_ >= std::chrono::seconds(1)) {
    present_ = jobToolsPresent(paths_) && platform::pathExists(paths_.setupMarker);
    checked_ = true;
    checkedAt_ = now;
  }
  return present_;
}

void InstalledTools::refresh() {
  std::lock_guard lock(mutex_);
  checked_ = false;
}

namespace {

bool allExist(const std::vector<std::string>& files) {
  return std::ranges::all_of(files,
                             [](const std::string& file) { return platform::pathExists(file); });
}

}  // namespace

std::vector<std::string> toolPaths(const core::Paths& paths) {
  return {paths.ytdlp, paths.ffmpeg, paths.ffprobe, paths.deno};
}

bool toolsPresent(const core::Paths& paths) { return allExist(toolPaths(paths)); }

bool jobToolsPresent(const core::Paths& paths) {
  return allExist({paths.ytdlp, paths.ffmpeg, paths.ffprobe});
}

bool needSetup(const core::Paths& paths) {
  return !toolsPresent(paths) || !platform::pathExists(paths.setupMarker) ||
         !platform::pathExists(paths.installedExe);
}

}  // namespace orl::setup
