// Child processes on POSIX: posix_spawn with close-on-exec hygiene, process
// groups for killing whole trees, and reaping so no child stays a zombie.

#include "platform/process.h"

#include <fcntl.h>

#include <fstream>

#include <signal.h>
#include <spawn.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include <unistd.h>

#include <vector>

#include "common/task.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/posix/system_error.h"

extern char** environ;

namespace orl::platform {

namespace {

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void configure(SpawnSetup& setup, const StartOptions& options) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.hidden) {
    // A session of its own: its own process group and no controlling terminal.
    flags |= POSIX_SPAWN_SETSID;
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  } else if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  // The child starts with nothing blocked, and signals we ignore (SIGPIPE
  // for the server's sockets) back at their defaults.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
}

// A pipe for one captured stream; both ends close-on-exec, so only the
// child's dup2 copy of the write end crosses into the child.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeWrite() {
    if (write != -1) ::close(write);
    write = -1;
  }
  std::intptr_t release() {
    const int fd = read;
    read = -1;
    return fd;
  }
  ~Pipe() {
    closeWrite();
    if (read != -1) ::close(read);
  }
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void Process::release() {
  if (pid_ != 0 && !reaped_) {
    // Nobody waits for this child any more; reap it whenever it ends.
    // Without a thread to be had the child stays a zombie until we exit.
    (void)startDetached([pid = static_cast<pid_t>(pid_)] { waitForExit(pid); });
  }
  pid_ = 0;
  reaped_ = false;
}

int Process::wait() {
  if (pid_ == 0) return -1;
  if (!reaped_) {
    exitCode_ = waitForExit(static_cast<pid_t>(pid_));
    reaped_ = true;
  }
  return exitCode_;
}

Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const StartOptions& options) {
  if (auto injected = faults::check(faults::Operation::startProcess, program)) return *injected;
  if (program.empty()) return fail("start: no program given");
  if (posix::holdsNul(program)) return fail("start: invalid program name");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (options.environment) {
    environment = collapseEnvironment(*options.environment, false);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  SpawnSetup setup;
  configure(setup, options);
  Pipe output, error;
  if (options.captureOutput || options.mergeError) {
    if (!output.open()) return posix::failErrno("start", program, errno);
    posix_spawn_file_actions_adddup2(&setup.actions, output.write, 1);
    if (options.mergeError) posix_spawn_file_actions_adddup2(&setup.actions, output.write, 2);
  }
  if (options.captureError && !options.mergeError) {
    if (!error.open()) return posix::failErrno("start", program, errno);
    posix_spawn_file_actions_adddup2(&setup.actions, error.write, 2);
  }
  // Descriptors that somebody opened without O_CLOEXEC must not leak either;
  // this runs after the pipes are in place on 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  pid_t pid = 0;
  char** env = options.environment ? envp.data() : environ;
  // A bare name is looked up on PATH, like a shell would.
  const int rc =
      program.find('/') == std::string::npos
          ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env)
          : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (rc != 0) return posix::failErrno("start", program, rc);
  Process process(pid, nullptr);
  // Only the child keeps the write ends, so the reads end when it does.
  output.closeWrite();
  error.closeWrite();
  process.attachPipes(output.release(), error.release());
  return process;
}

Result<std::size_t> readPipe(std::intptr_t pipe, std::span<char> into) {
  while (true) {
    const ssize_t n = ::read(static_cast<int>(pipe), into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return posix::failErrno("read", "child output", errno);
  }
}

void closePipe(std::intptr_t pipe) { ::close(static_cast<int>(pipe)); }

void killTree(std::int64_t pid) {
  if (pid <= 0) return;
  const pid_t target = static_cast<pid_t>(pid);
  const pid_t group = ::getpgid(target);
  // Never our own group: that would end this program as well.
  if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
  ::kill(target, SIGKILL);
}

void killProcess(std::int64_t pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool processAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; it only waits to be reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::int64_t currentProcessId() { return ::getpid(); }

std::string ownExecutablePath() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> openExternalURL(const std::string& address) {
  StartOptions options;
  options.hidden = true;
  auto started = startProcess("xdg-open", {address}, options);
  if (!started) return std::unexpected(started.error());
  return {};  // the Process goes out of scope here and is reaped in the background
}

std::string findOnPath(const std::string& name) {
  if (name.empty() || posix::holdsNul(name)) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const std::string path = getEnv("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    // An empty element would mean the working directory; it is skipped.
    if (!dir.empty()) {
      const std::string candidate = pathnames::join(dir, name);
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace orl::platform
