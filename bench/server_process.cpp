#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// The text of /proc/<pid>/cmdline with the separating zero bytes kept;
// empty when the process is gone (read by hand: a stream would throw when
// the process ends during the read).
std::string commandLineOf(const std::filesystem::path& processFolder) {
  int fd = ::open((processFolder / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool allDigits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// Kills, with their process groups, the processes whose command line holds
// marker: the yt-dlp runs (and what they started) of a server that was
// killed while jobs ran. They are hidden children in groups of their own,
// so killing the server's group does not reach them.
void killProcessesMentioning(const std::string& marker) {
  const pid_t self = ::getpid();
  for (int pass = 0; pass < 3; ++pass) {
    bool found = false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (!allDigits(name)) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (pid == self) continue;
      if (commandLineOf(entry->path()).find(marker) == std::string::npos) continue;
      found = true;
      const pid_t group = ::getpgid(pid);
      if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (!found) return;
    ::usleep(20000);  // children started in between are caught by the next pass
  }
}

}  // namespace

Result<ServerProcess> ServerProcess::start(const std::string& binary, const ServerSetup& setup) {
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  std::string pattern = (temp / "orl-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  }
  ServerFolders folders{.root = pattern,
                        .dataHome = std::filesystem::path(pattern) / "data",
                        .configHome = std::filesystem::path(pattern) / "config",
                        .home = std::filesystem::path(pattern) / "home",
                        .temp = std::filesystem::path(pattern) / "tmp"};
  for (const auto* sub : {&folders.dataHome, &folders.configHome, &folders.home, &folders.temp}) {
    std::filesystem::create_directory(*sub, error);
  }
  if (setup.prepare) {
    if (auto prepared = setup.prepare(folders); !prepared) {
      std::filesystem::remove_all(folders.root, error);
      return std::unexpected(prepared.error());
    }
  }

  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back("ORL_NOWINDOW=1");
  environment.push_back("LOCALAPPDATA=" + folders.dataHome.string());
  environment.push_back("XDG_DATA_HOME=" + folders.dataHome.string());
  environment.push_back("XDG_CONFIG_HOME=" + folders.configHome.string());
  environment.push_back("HOME=" + folders.home.string());
  environment.push_back("TMPDIR=" + folders.temp.string());
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  auto startedAt = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::filesystem::remove_all(folders.root, error);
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
  return ServerProcess(pid, std::move(folders), std::move(environment), startedAt);
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      folders_(std::move(other.folders_)),
      environment_(std::move(other.environment_)),
      startedAt_(other.startedAt_) {
  other.folders_.root.clear();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
    pid_t expected = pid_;
    currentServer.compare_exchange_strong(expected, -1);
  }
  if (!folders_.root.empty()) {
    killProcessesMentioning(folders_.root.string() + "/");
    std::error_code error;
    std::filesystem::remove_all(folders_.root, error);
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
