#pragma once
// The real orlinde binary (or another server it is measured against) started
// on a private set of folders in a process group of its own, for the
// integration tests and the benchmarks that look at it from the outside.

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
  const std::string& root() const { return dir_.path(); }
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

// The binary named by ORLINDE_BINARY, else the one this build made.
std::string orlindeBinary();

class OrlindeInstance {
 public:
  // The program from orlindeBinary().
  OrlindeInstance(const Sandbox& sandbox, std::vector<std::string> args,
                  std::vector<std::string> extraEnv);
  OrlindeInstance(const std::string& binary, const Sandbox& sandbox, std::vector<std::string> args,
                  std::vector<std::string> extraEnv);
  ~OrlindeInstance();  // ends the process and its group if it still runs

  bool started() const { return process_.valid(); }
  std::int64_t pid() const { return process_.pid(); }
  // Taken just before the process was started.
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  // Waits for the process to end; its exit code, or nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  bool running() const { return !exited_; }

  // Resident memory in KiB (VmRSS of /proc/<pid>/status); nothing once the
  // process has ended or where there is no /proc.
  std::optional<long> residentKiB() const;
  // User plus system time of every thread so far (utime + stime of
  // /proc/<pid>/stat, counted in clock ticks of 10 ms).
  std::optional<std::chrono::nanoseconds> cpuTime() const;

 private:
  platform::Process process_;
  std::chrono::steady_clock::time_point startedAt_;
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

// Kills, with their process groups, the processes whose command line holds
// marker (a sandbox's root): what a killed server's jobs started runs in
// process groups of its own, which killing the server's group misses.
void killProcessesMentioning(const std::string& marker);

}  // namespace orl::test
