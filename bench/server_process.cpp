#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace orl::bench {
namespace {

std::atomic<pid_t> currentServer{-1};

// Inherited variables that are dropped: the child gets its own folders, and
// nothing of the caller's data, config or Windows folders leaks in.
const char* const kOverridden[] = {"ORL_NOWINDOW",    "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME",
                                   "XDG_CONFIG_HOME", "HOME",         "TMPDIR",  "USERPROFILE"};

bool overridden(std::string_view entry) {
  for (const char* name : kOverridden) {
    std::string_view prefix(name);
    if (entry.size() > prefix.size() && entry.substr(0, prefix.size()) == prefix &&
        entry[prefix.size()] == '=') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<ServerProcess> ServerProcess::start(const std::string& binary) {
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  std::string pattern = (temp / "orl-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  }
  std::filesystem::path folder(pattern);
  for (const char* sub : {"data", "config", "home", "tmp"}) {
    std::filesystem::create_directory(folder / sub, error);
  }

  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back("ORL_NOWINDOW=1");
  environment.push_back("LOCALAPPDATA=" + (folder / "data").string());
  environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  environment.push_back("HOME=" + (folder / "home").string());
  environment.push_back("TMPDIR=" + (folder / "tmp").string());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  auto startedAt = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::filesystem::remove_all(folder, error);
    return fail("fork failed: " + std::string(std::strerror(errno)));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so a kill right after fork reaches the group
  currentServer = pid;
  return ServerProcess(pid, std::move(folder), startedAt);
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      folder_(std::move(other.folder_)),
      startedAt_(other.startedAt_) {
  other.folder_.clear();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
    pid_t expected = pid_;
    currentServer.compare_exchange_strong(expected, -1);
  }
  if (!folder_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
}

std::string ServerProcess::endedHow() {
  if (reaped_) return "it ended";
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return "";
  reaped_ = true;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 127) return "it could not be started (exit code 127)";
    return "it exited with code " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "it was killed by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

Result<long> ServerProcess::residentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return fail("no VmRSS line for process " + std::to_string(pid_));
}

void killCurrentServerGroup() {
  pid_t pid = currentServer.load();
  if (pid > 0) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

}  // namespace orl::bench
