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

std::vector<std::string> toolPaths(const app::Paths& paths) {
  return {paths.ytdlp, paths.ffmpeg, paths.ffprobe};
}

bool toolsPresent(const app::Paths& paths) {
  for (const auto& tool : toolPaths(paths)) {
    if (!platform::pathExists(tool)) return false;
  }
  return true;
}

bool needSetup(const app::Paths& paths) {
  return !toolsPresent(paths) || !platform::pathExists(paths.setupMarker) ||
         !platform::pathExists(paths.installedExe);
}

void runSetup(SetupStatus& /*status*/, bool /*force*/) {}

}  // namespace orl::setup
