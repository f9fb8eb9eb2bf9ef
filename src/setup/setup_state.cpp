#include "setup/setup_state.h"

#include "platform/files.h"

namespace orl::setup {

setupState SetupStatus::snapshot() const {
  std::lock_guard lock(lock_);
  return current_;
}

void SetupStatus::replace(setupState next) {
  std::lock_guard lock(lock_);
  current_ = std::move(next);
}

bool SetupStatus::setupRunning() const {
  std::lock_guard lock(lock_);
  return current_.running;
}

bool InstalledTools::present() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!checked_ || now - checkedAt_ >= std::chrono::seconds(1)) {
    present_ = toolsPresent(paths_) && platform::pathExists(paths_.setupMarker);
    checked_ = true;
    checkedAt_ = now;
  }
  return present_;
}

void InstalledTools::refresh() {
  std::lock_guard lock(mutex_);
  checked_ = false;
}

std::vector<std::string> toolPaths(const core::Paths& paths) {
  return {paths.ytdlp, paths.ffmpeg, paths.ffprobe};
}

bool toolsPresent(const core::Paths& paths) {
  for (const auto& tool : toolPaths(paths)) {
    if (!platform::pathExists(tool)) return false;
  }
  return true;
}

bool needSetup(const core::Paths& paths) {
  return !toolsPresent(paths) || !platform::pathExists(paths.setupMarker) ||
         !platform::pathExists(paths.installedExe);
}

void runSetup(SetupStatus& /*status*/, bool /*force*/) {}

}  // namespace orl::setup
