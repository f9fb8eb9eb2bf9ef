// Child processes on POSIX: clone and exec with only async-signal-safe calls
// in between, process groups for killing whole trees, reaping so no child
// stays a zombie, and the guard process that ends the children of a
// program that was killed.

#include "platform/process.h"

#include <array>

#include <fcntl.h>

#include <fstream>

#include <sched.h>
#include <signal.h>

#include <string>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include <unistd.h>

#include <vector>

#include "common/task.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/posix/system_error.h"
#include "platform/process_backend.h"

extern char** environ;

namespace orl::platform {

namespace {

// One message to the guard: a process group it must end with us, or one
// it may let go. Sent whole over a SOCK_SEQPACKET socket.
struct GuardNote {
  std::int32_t add;  // 1: watch the group, 0: let it go
  std::int32_t group;
};

// Our end of the guard's socket; -1 when there is no guard.
int guardSocket = -1;

void tellGuard(bool add, pid_t group) {
  if (guardSocket < 0) return;
  const GuardNote note{add ? 1 : 0, static_cast<std::int32_t>(group)};
  // A guard that is gone cannot be helped; MSG_NOSIGNAL keeps SIGPIPE away.
  while (::send(guardSocket, &note, sizeof note, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// What runs in a cloned child, on its own small stack, is left out of the
// address sanitizer's checks: its bookkeeping for a function that never
// returns expects the thread's own stack.
#define ORL_IN_CLONED_CHILD [[gnu::no_sanitize_address]]

// Closes every descriptor from first on except keep (-1 for none).
ORL_IN_CLONED_CHILD void closeFromExcept(int first, int keep) {
  if (keep >= first) {
    if (keep > first) ::close_range(first, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
  } else {
    ::close_range(first, ~0U, 0);
  }
}

[[noreturn]] void runGuard(int socket) {
  // No terminal and no group of ours: a signal meant for the program, or
  // a kill of its process group, leaves the guard to do its work.
  ::setsid();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "orlinde-guard");
  if (::chdir("/") != 0) {
    // Only keeps a folder busy; the guard works without it.
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  }
  closeFromExcept(3, socket);

  // Fixed storage: nothing here may depend on the heap of a copy of the
  // program. Each group has a count, since a number can be noted again by
  // a new child before the note that let its last owner go arrives.
  struct Watched {
    pid_t group;
    int count;
  };
  static std::array<Watched, 8192> watched;
  std::size_t used = 0;
  while (true) {
    GuardNote note{};
    const ssize_t got = ::recv(socket, &note, sizeof note, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every holder of the other end is gone
    if (got != sizeof note || note.group <= 1) continue;
    std::size_t i = 0;
    while (i < used && watched[i].group != note.group) ++i;
    if (note.add) {
      if (i < used) {
        ++watched[i].count;
      } else if (used < watched.size()) {
        watched[used++] = {note.group, 1};
      }
    } else if (i < used && --watched[i].count == 0) {
      watched[i] = watched[--used];
    }
  }
  for (std::size_t i = 0; i < used; ++i) ::kill(-watched[i].group, SIGKILL);
  ::_exit(0);
}

// The exit code waitid reports: the status, or 128+signal.
int exitCodeOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

// Waits for the child to end without reaping it, so its id stays taken.
int waitUnreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitCodeOf(info);
}

// Waits for the child to end and reaps it; a guarded child's group is let
// go while the ended child still holds its number, so no new process can
// have taken it yet.
int waitForExit(pid_t pid, bool guarded) {
  const int code = waitUnreaped(pid);
  if (guarded) tellGuard(false, pid);
  while (::waitpid(pid, nullptr, 0) < 0) {
    if (errno != EINTR) break;
  }
  return code;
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

// Everything the child needs, made before the clone: after it the child may
// only make async-signal-safe calls (other threads may hold locks).
struct ChildPlan {
  const char* path;
  char** argv;
  char** envp;
  bool newSession;
  bool newGroup;
  bool guarded;
  int nullDevice;  // -1 unless the standard streams go nowhere
  int output;      // write end for standard output, or -1
  int error;       // write end for standard error, or -1
  bool mergeError;
  int report;  // write end that carries errno when exec fails
};

// dup2 that also works when the descriptor is already in place (dup2 then
// leaves close-on-exec set).
ORL_IN_CLONED_CHILD void placeAt(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

[[noreturn]] ORL_IN_CLONED_CHILD void startChild(const ChildPlan& plan) {
  if (plan.newSession) {
    ::setsid();
  } else if (plan.newGroup) {
    ::setpgid(0, 0);
  }
  // Noted before exec, while this child still holds a copy of the socket:
  // even when the program dies this instant, the guard reads the note
  // before it sees the socket close.
  if (plan.guarded) {
    const GuardNote note{1, static_cast<std::int32_t>(::getpid())};
    (void)::send(guardSocket, &note, sizeof note, MSG_NOSIGNAL);
  }
  if (plan.nullDevice >= 0) {
    for (int fd = 0; fd <= 2; ++fd) placeAt(plan.nullDevice, fd);
  }
  if (plan.output >= 0) {
    placeAt(plan.output, 1);
    if (plan.mergeError) placeAt(plan.output, 2);
  }
  if (plan.error >= 0) placeAt(plan.error, 2);
  // Descriptors somebody opened without O_CLOEXEC must not leak either.
  closeFromExcept(3, plan.report);

  // The child starts with every signal at its default and nothing blocked
  // (the program blocks its end signals and may ignore others).
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      ::sigaction(sig, &byDefault, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(plan.path, plan.argv, plan.envp);
  const int err = errno;
  (void)!::write(plan.report, &err, sizeof err);
  ::_exit(127);
}

ORL_IN_CLONED_CHILD int childEntry(void* plan) { startChild(*static_cast<const ChildPlan*>(plan)); }

// Starts the child on a stack of its own, sharing our memory until it
// execs, while this thread waits (as posix_spawn does): a fork would copy
// the page tables of a program that may run hundreds of threads.
pid_t cloneChild(const ChildPlan& plan) {
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  const pid_t pid = ::clone(childEntry, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildPlan*>(&plan));
  const int err = errno;
  ::munmap(stack, kStackSize);
  errno = err;
  return pid;
}

}  // namespace

Result<void> guardChildren() {
  if (guardSocket >= 0) return {};
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    return posix::failErrno("start the guard", "", errno);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return posix::failErrno("start the guard", "", err);
  }
  if (pid == 0) {
    ::close(fds[0]);
    runGuard(fds[1]);
  }
  ::close(fds[1]);
  guardSocket = fds[0];
  return {};
}

namespace {

// The argument and environment vectors exec takes, pointing into strings
// that live as long as this object (or the program's own environment).
class ChildArguments {
 public:
  ChildArguments(const std::string& program, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& environment) {
    argv_.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv_.push_back(const_cast<char*>(arg.c_str()));
    argv_.push_back(nullptr);
    if (environment) {
      environment_ = collapseEnvironment(*environment, false);
      for (std::string& entry : environment_) envp_.push_back(entry.data());
      envp_.push_back(nullptr);
    }
  }
  ChildArguments(const ChildArguments&) = delete;
  ChildArguments& operator=(const ChildArguments&) = delete;

  char** argv() const { return const_cast<char**>(argv_.data()); }
  char** envp() const { return envp_.empty() ? environ : const_cast<char**>(envp_.data()); }

 private:
  std::vector<char*> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;
};

// The errno the child reports when its exec failed; 0 when the report pipe
// closed without one because the exec succeeded.
int execFailure(int reportRead) {
  int execError = 0;
  ssize_t got = 0;
  while ((got = ::read(reportRead, &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof execError) ? execError : 0;
}

}  // namespace

void Process::release() {
  if (pid_ != 0) {
    const auto pid = static_cast<pid_t>(pid_);
    if (exited_) {
      (void)waitForExit(pid, guarded_);  // a zombie: reaped at once
    } else {
      // Nobody waits for this child any more; reap it whenever it ends.
      // Without a thread to be had the child stays a zombie until we exit.
      (void)startDetached([pid, guarded = guarded_] { waitForExit(pid, guarded); });
    }
  }
  pid_ = 0;
  exited_ = false;
  guarded_ = false;
  groupLeader_ = false;
}

int Process::wait() {
  if (pid_ == 0) return -1;
  if (!exited_) {
    exitCode_ = waitUnreaped(static_cast<pid_t>(pid_));
    exited_ = true;
  }
  return exitCode_;
}

void Process::killTree() {
  if (pid_ == 0) return;
  // Not reaped yet, so the group and the id are still this child's.
  if (groupLeader_) ::kill(-static_cast<pid_t>(pid_), SIGKILL);
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const StartOptions& options) {
  if (auto injected = faults::check(faults::Operation::startProcess, program)) return *injected;
  if (program.empty()) return fail("start: no program given");
  if (posix::holdsNul(program)) return fail("start: invalid program name");
  // A bare name is looked up on PATH, like a shell would.
  const std::string path = program.find('/') == std::string::npos ? findOnPath(program) : program;
  if (path.empty()) return posix::failErrno("start", program, ENOENT);

  const ChildArguments arguments(program, args, options.environment);

  Pipe output, error, report;
  if (options.captureOutput || options.mergeError) {
    if (!output.open()) return posix::failErrno("start", program, errno);
  }
  if (options.captureError && !options.mergeError) {
    if (!error.open()) return posix::failErrno("start", program, errno);
  }
  if (!report.open()) return posix::failErrno("start", program, errno);
  int nullDevice = -1;
  if (options.hidden) {
    nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0) return posix::failErrno("start", program, errno);
  }
  const bool guarded = options.endsWithProgram && guardSocket >= 0;
  const ChildPlan plan{
      .path = path.c_str(),
      .argv = arguments.argv(),
      .envp = arguments.envp(),
      .newSession = options.hidden,
      .newGroup = options.ownProcessGroup || options.endsWithProgram,
      .guarded = guarded,
      .nullDevice = nullDevice,
      .output = output.write,
      .error = error.write,
      .mergeError = options.mergeError,
      .report = report.write,
  };

  // No handler of ours may run in the child between clone and exec.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = cloneChild(plan);
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (nullDevice >= 0) ::close(nullDevice);
  if (pid < 0) return posix::failErrno("start", program, cloneError);

  // Only the child keeps the write ends, so the reads end when it does.
  output.closeWrite();
  error.closeWrite();
  report.closeWrite();
  if (const int execError = execFailure(report.read)) {
    waitForExit(pid, guarded);
    return posix::failErrno("start", program, execError);
  }
  return adoptChild({
      .pid = pid,
      .outputPipe = output.release(),
      .errorPipe = error.release(),
      .guarded = guarded,
      .groupLeader = plan.newSession || plan.newGroup,
  });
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

void openForUser(const std::vector<std::string>& args) { (void)startProcess("xdg-open", args); }

void showInFolder(const std::string& file) {
  // Asking the file manager over D-Bus can take a moment, and the caller
  // must not wait for it.
  const bool asked = startDetached([file] {
    StartOptions hidden;
    hidden.hidden = true;
    auto ask = startProcess("dbus-send", showItemsArguments(file), hidden);
    if (!ask || ask->wait() != 0) openForUser({pathnames::parent(file)});
  });
  if (!asked) openForUser({pathnames::parent(file)});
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
