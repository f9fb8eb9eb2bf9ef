#include "app/window.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/run_state.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::app {

namespace pn = orl::pathnames;

std::string webProfileDir(const std::string& baseDir) {
  return pn::join(baseDir, "Orlinde-WebProfile");
}

Result<std::string> prepareWebProfile(const std::string& baseDir) {
  if (baseDir.empty()) return fail("no folder for the browser profile");
  const std::string profile = webProfileDir(baseDir);
  if (auto made = platform::makePrivateFolder(profile); !made) {
    return std::unexpected(made.error());
  }
  // A stale favicon cache keeps showing an old icon for the app window.
  (void)platform::removeFilesInSubfolder(profile, "Default", {"Favicons", "Favicons-journal"});
  return profile;
}

std::vector<std::string> windowArguments(const std::string& address,
                                         const std::string& profileDir) {
  return {"--app=" + address, "--user-data-dir=" + profileDir, "--window-size=560,640",
          "--no-first-run",   "--no-default-browser-check",    "--disable-extensions",
          "--disable-sync",   "--disable-background-mode"};
}

std::vector<std::string> windowsBrowserCandidates(const std::string& programFilesX86,
                                                  const std::string& programFiles,
                                                  const std::string& localAppData) {
  std::vector<std::string> roots;
  for (const auto* root : {&programFilesX86, &programFiles, &localAppData}) {
    if (!root->empty()) roots.push_back(*root);
  }
  static constexpr std::string_view kBrowsers[][4] = {
      {"Microsoft", "Edge", "Application", "msedge.exe"},
      {"Google", "Chrome", "Application", "chrome.exe"},
      {"BraveSoftware", "Brave-Browser", "Application", "brave.exe"},
  };
  const auto win = pn::Flavour::windows;
  std::vector<std::string> out;
  for (const auto& parts : kBrowsers) {
    for (const auto& root : roots) {
      out.push_back(pn::join(win, {root, parts[0], parts[1], parts[2], parts[3]}));
    }
  }
  return out;
}

std::vector<std::string> posixBrowserCandidates(
    const std::function<std::string(const std::string&)>& findOnPath) {
  std::vector<std::string> out;
  for (const char* name : {"microsoft-edge", "google-chrome", "brave-browser", "chromium"}) {
    if (auto found = findOnPath(name); !found.empty()) out.push_back(found);
  }
  return out;
}

std::vector<std::string> browserCandidates() {
  if (pn::native() == pn::Flavour::windows) {
    return windowsBrowserCandidates(platform::getEnv("ProgramFiles(x86)"),
                                    platform::getEnv("ProgramFiles"),
                                    platform::getEnv("LOCALAPPDATA"));
  }
  return posixBrowserCandidates(platform::findOnPath);
}

WindowResult openWindow(const std::string& address, bool ownWindow) {
  // A profile folder that is not the user's own (another user made it
  // first, or planted a link in its place) must not hold this window: the
  // default browser gets the address then.
  if (const auto profile = prepareWebProfile(platform::browserProfileBaseDir())) {
    const auto args = windowArguments(address, *profile);
    for (const auto& candidate : browserCandidates()) {
      if (!platform::pathExists(candidate)) continue;
      // A process group of its own lets quitApp end the browser with its
      // helpers on Linux; on Windows the browser starts as a normal window.
      platform::StartOptions options;
      options.ownProcessGroup = true;
      options.endsWithProgram = ownWindow;
      auto process = platform::startProcess(candidate, args, options);
      if (process) return {std::move(*process), true};
    }
  }
  (void)platform::openExternalURL(address);
  return {};
}

void quitApp(core::RunState& state, const std::function<void()>& cancelAll) {
  // Held until the process ends.
  static std::mutex ending;
  ending.lock();
  if (cancelAll) cancelAll();
  // The window's Process lives until the program exits and is not reaped
  // before, so this id is still the window's.
  if (const auto pid = state.windowPid.load(); pid != 0) platform::killTree(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::_Exit(0);
}

}  // namespace orl::app
