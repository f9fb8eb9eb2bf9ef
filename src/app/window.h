#pragma once
// The application window: a Chromium-family browser in app mode with a
// private profile, or the default browser when none is installed; and
// quitApp, the one way request handlers end the program.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace orl::core {
struct RunState;
}

namespace orl::app {

// "Orlinde-WebProfile" in the given folder (platform::browserProfileBaseDir).
std::string webProfileDir(const std::string& baseDir);

// Makes the profile folder in baseDir for this user alone (refused when it
// is a link, another user's or open to others) and deletes the favicon
// cache in its "Default" folder without following links; its path.
Result<std::string> prepareWebProfile(const std::string& baseDir);

// The eight arguments that start a bare, fixed-size app window.
std::vector<std::string> windowArguments(const std::string& address, const std::string& profileDir);

// Windows: Edge, then Chrome, then Brave under each non-empty root of
// ProgramFiles(x86), ProgramFiles and LOCALAPPDATA, in that order.
std::vector<std::string> windowsBrowserCandidates(const std::string& programFilesX86,
                                                  const std::string& programFiles,
                                                  const std::string& localAppData);

// Linux: the same browsers by their command names, found on PATH.
std::vector<std::string> posixBrowserCandidates(
    const std::function<std::string(const std::string&)>& findOnPath);

// The candidates for this platform, from its environment.
std::vector<std::string> browserCandidates();

struct WindowResult {
  platform::Process process;  // valid only when started is true
  bool started = false;
};

// Prepares the profile, starts the first candidate that exists and starts,
// or hands the address to the default browser (also when the profile
// folder is refused). ownWindow: the browser ends with this program however
// it ends; false for a window handed to the instance already running, which
// outlives this start.
WindowResult openWindow(const std::string& address, bool ownWindow);

// Cancels every job, ends the window's browser with its children, waits
// 200 ms and exits with code 0. Does not return; a second call (a signal
// during the shutdown) waits for the first to end the process.
[[noreturn]] void quitApp(core::RunState& state, const std::function<void()>& cancelAll);

}  // namespace orl::app
