#pragma once
// The real orlinde binary started on a private set of folders, for tests
// that look at it from the outside.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace orl::test {

// A home of its own: data, config, temporary and download folders, and a
// bin folder that stands first on PATH for fake browsers.
class Sandbox {
 public:
  Sandbox();
  std::string home() const { return dir_ / "home"; }
  std::string dataHome() const { return dir_ / "data"; }      // XDG_DATA_HOME
  std::string configHome() const { return dir_ / "config"; }  // XDG_CONFIG_HOME
  std::string tempDir() const { return dir_ / "tmp"; }        // TMPDIR
  std::string fakeBin() const { return dir_ / "fakebin"; }
  std::string appDir() const { return dataHome() + "/Orlinde"; }
  std::string browserLog() const { return dir_ / "browser.log"; }
  std::string browserPids() const { return dir_ / "browser.pids"; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // Puts the fake browser on PATH under this command name.
  void installFakeBrowser(const std::string& commandName);
  // The environment for orlinde: only our folders, plus extra entries.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
  // Lines the fake browser logged, each its arguments split at tabs.
  std::vector<std::vector<std::string>> browserStarts() const;
  // Ends every fake browser this sandbox saw start.
  void killBrowsers() const;

 private:
  TempDir dir_;
};

class OrlindeInstance {
 public:
  OrlindeInstance(const Sandbox& sandbox, std::vector<std::string> args,
                  std::vector<std::string> extraEnv);
  ~OrlindeInstance();  // ends the process if it still runs

  bool started() const { return process_.valid(); }
  // Waits for the process to end; its exit code, or nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  bool running() const { return !exited_; }

 private:
  platform::Process process_;
  std::thread waiter_;
  std::atomic<bool> exited_{false};
  std::atomic<int> exitCode_{-1};
};

// Waits until something answers the ping on the port.
bool waitForPing(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));

// True when nothing listens on the port (tests that need the fixed port say
// so instead of failing in confusing ways).
bool portFree(std::uint16_t port);

// The capability token from the served page.
std::string tokenFromPage(const std::string& page);

}  // namespace orl::test
