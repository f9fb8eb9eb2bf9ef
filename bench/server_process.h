#pragma once
// Starting and ending the orlinde binary for a measurement: each start gets a
// fresh data folder, no window, and its own process group.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace orl::bench {

class ServerProcess {
 public:
  // Starts binary with ORL_NOWINDOW=1 and every data, config, home and
  // temporary folder inside a new temporary folder.
  static Result<ServerProcess> start(const std::string& binary);
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Kills the process group, reaps the process and removes the folder.
  ~ServerProcess();

  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
  // Empty while the process runs; otherwise how it ended.
  std::string endedHow();
  // Resident memory in KiB from /proc/<pid>/status.
  Result<long> residentKiB() const;

 private:
  ServerProcess(pid_t pid, std::filesystem::path folder,
                std::chrono::steady_clock::time_point startedAt)
      : pid_(pid), folder_(std::move(folder)), startedAt_(startedAt) {}

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path folder_;
  std::chrono::steady_clock::time_point startedAt_;
};

// Ends the current server's process group from a signal handler.
void killCurrentServerGroup();

}  // namespace orl::bench
