#pragma once
// Starting, waiting for and ending child processes, and handing things to
// the desktop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::platform {

struct StartOptions {
  // Background tools: no window (STARTF_USESHOWWINDOW + SW_HIDE and
  // CREATE_NO_WINDOW); on POSIX a new process group and no terminal.
  bool hidden = false;
  // POSIX only: put the child in a process group of its own even when it
  // is not hidden, so that killTree can end it together with its children.
  bool ownProcessGroup = false;
};

// A started child. Move-only; the destructor releases the handle but never
// ends the process.
class Process {
 public:
  Process() = default;
  // Used by the backends once a child has started.
  Process(std::int64_t pid, void* handle) : pid_(pid), handle_(handle) {}
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const { return pid_ != 0; }
  std::int64_t pid() const { return pid_; }

  // Blocks until the process ends; returns its exit code (-1 when it could
  // not be read, 128+signal on POSIX for a signalled end).
  int wait();

 private:
  std::int64_t pid_ = 0;
  void* handle_ = nullptr;  // Windows process handle
  bool reaped_ = false;
};

// Starts program with args (args excludes the program itself) in the
// program's own environment and working directory. Does not wait.
Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const StartOptions& options = {});

// Ends the process with the given id and every process it started
// (taskkill /T /F /PID; on POSIX SIGKILL to its process group). Reports nothing.
void killTree(std::int64_t pid);

// Hands an address to the user's default browser (rundll32
// url.dll,FileProtocolHandler; xdg-open), hidden, without waiting.
Result<void> openExternalURL(const std::string& address);

// The full path of an executable found on PATH, or empty.
std::string findOnPath(const std::string& name);

}  // namespace orl::platform
