#pragma once
// Starting and ending the orlinde binary for a measurement: each start gets a
// fresh data folder, no window, and its own process group.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::bench {

// The folders a server gets, all inside one new temporary folder.
struct ServerFolders {
  std::filesystem::path root;
  std::filesystem::path dataHome;    // XDG_DATA_HOME and LOCALAPPDATA
  std::filesystem::path configHome;  // XDG_CONFIG_HOME
  std::filesystem::path home;        // HOME
  std::filesystem::path temp;        // TMPDIR
};

struct ServerSetup {
  // Runs after the folders exist and before the binary starts, to put the
  // data folder in the state a measurement needs.
  std::function<Result<void>(const ServerFolders&)> prepare;
  // NAME=value entries added to the server's environment (last one wins).
  std::vector<std::string> environment;
};

class ServerProcess {
 public:
  // Starts binary with ORL_NOWINDOW=1 and every data, config, home and
  // temporary folder inside a new temporary folder.
  static Result<ServerProcess> start(const std::string& binary, const ServerSetup& setup = {});
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Kills the process group and every process still running with the
  // folder on its command line (the jobs' children, which run in process
  // groups of their own), reaps the process and removes the folder.
  ~ServerProcess();

  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  const ServerFolders& folders() const { return folders_; }
  // The environment the binary was started with.
  const std::vector<std::string>& environment() const { return environment_; }
  // Empty while the process runs; otherwise how it ended.
  std::string endedHow();
  // Resident memory in KiB from /proc/<pid>/status.
  Result<long> residentKiB() const;

 private:
  ServerProcess(pid_t pid, ServerFolders folders, std::vector<std::string> environment,
                std::chrono::steady_clock::time_point startedAt)
      : pid_(pid),
        folders_(std::move(folders)),
        environment_(std::move(environment)),
        startedAt_(startedAt) {}

  pid_t pid_ = -1;
  bool reaped_ = false;
  ServerFolders folders_;
  std::vector<std::string> environment_;
  std::chrono::steady_clock::time_point startedAt_;
};

// Ends the current server's process group from a signal handler.
void killCurrentServerGroup();

}  // namespace orl::bench
