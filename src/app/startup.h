#pragma once
// The start-up sequence and the hand-over to the lifetime rules.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/lifetime.h"
#include "app/window.h"
#include "common/result.h"
#include "http/http_server.h"
#include "server/app_context.h"
#include "setup/verified_download.h"

namespace orl::app {

// The window address suffix: "?uninstall=1" only when the first argument is
// exactly "--uninstall".
std::string windowSuffix(const std::vector<std::string>& args);

// What start-up uses from the outside world; tests replace single pieces.
struct StartupSeams {
  std::function<std::string()> localAppDataDir;
  std::function<std::string()> roamingAppDataDir;
  std::function<Result<void>(std::span<std::byte>)> randomSource;
  std::function<Result<std::unique_ptr<http::Listener>>(std::uint16_t)> listen;
  // Whether a running instance of this program answers on the port.
  std::function<bool(std::uint16_t)> instanceAnswers;
  std::function<WindowResult(const std::string& address, bool ownWindow)> openWindow;
  std::function<void(int)> exit;
  // Tells the person at the screen why the start stopped.
  std::function<void(const std::string&)> reportStartFailure;
};
StartupSeams defaultSeams();

struct StartupOptions {
  std::vector<std::string> args;  // the command line after the program name
  LifetimeTimings timings;
  StartupSeams seams = defaultSeams();
  // Where setup and the update may fetch from; the built-in pins when null.
  // Only the tests' own build of the program sets it.
  const setup::DownloadSources* downloadSources = nullptr;
};

// What comes first in main, before any thread exists: the end signals are
// held for the watcher runOrlinde starts, and the guard that ends our tools
// and window when this process is killed is set up.
void prepareProcess();

// Runs the program. Returns 1 for a start-up failure and 0 after handing the
// window to a running instance; otherwise it serves until a lifetime rule
// ends the process through seams.exit.
int runOrlinde(const StartupOptions& options);

}  // namespace orl::app
