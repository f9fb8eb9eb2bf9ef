#pragma once
// Starting, waiting for and ending child processes, and handing things to
// the desktop.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::platform {

struct StartOptions {
  // Background tools: no window (STARTF_USESHOWWINDOW + SW_HIDE and
  // CREATE_NO_WINDOW); on POSIX a new session and process group, so no
  // terminal. Standard input is the null device (NUL, /dev/null), and so
  // are the output streams that are not captured.
  bool hidden = false;
  // POSIX only: put the child in a process group of its own even when it
  // is not hidden, so that killTree can end it together with its children.
  bool ownProcessGroup = false;
  // The child and what it starts end when this program ends, however it
  // ends (a crash or a kill included), once guardChildren has run: on
  // Windows a job object that kills its processes when our handle closes;
  // on POSIX the guard process kills the child's process group (so the
  // child gets a group of its own). Tools and the app window; never what
  // is handed to the user (a default browser, a file manager).
  bool endsWithProgram = false;
  // NAME=value entries for the child; the program's own environment when
  // absent. When a name occurs twice the last entry wins.
  std::optional<std::vector<std::string>> environment;
  // Standard output (and error) go into pipes that Process::readOutput and
  // Process::readError read; without capture they go where the start puts
  // them (nowhere for a hidden start). mergeError sends standard error into
  // the output pipe, in the order the child writes.
  bool captureOutput = false;
  bool captureError = false;
  bool mergeError = false;
  // Windows only: the command line handed to CreateProcessW unchanged
  // instead of one built from program and args (explorer /select,"...").
  // Ignored on POSIX.
  std::optional<std::string> rawCommandLine;
};

struct StartedChild;

// A started child. Move-only; the destructor releases the handle but never
// ends the process (on POSIX a child nobody waited for is reaped in the
// background, so it never stays a zombie). While the object lives, the
// child's id stays its own even after it ended (POSIX reaps it only when
// the object goes; Windows keeps its handle), so killTree and kill can
// never hit another process that got the same id. One thread may wait
// while others end its tree.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const { return pid_ != 0; }
  std::int64_t pid() const { return pid_; }

  // Reads captured standard output or error: the number of bytes read, 0 at
  // the end of the stream. Fails when that stream was not captured. One
  // reader per stream; the two may be read on different threads.
  Result<std::size_t> readOutput(std::span<char> into);
  Result<std::size_t> readError(std::span<char> into);

  // Blocks until the process ends; returns its exit code (-1 when it could
  // not be read, 128+signal on POSIX for a signalled end). Later calls
  // return the same code.
  int wait();

  // Ends the process and every process it started, also those still
  // running after it ended (taskkill /T /F /PID, then the rest of the tree
  // found through parent ids; on POSIX SIGKILL to its process group when it
  // leads one, and to the process). Reports nothing.
  void killTree();

 private:
  // The backends make a Process from what they started (process_backend.h).
  friend Process adoptChild(const StartedChild& child);

  void release();
  void closePipes();

  std::int64_t pid_ = 0;
  void* handle_ = nullptr;  // Windows process handle
  bool exited_ = false;     // the exit code is known
  bool guarded_ = false;
  bool groupLeader_ = false;
  int exitCode_ = -1;
  std::intptr_t outputPipe_ = -1;  // read ends of the capture pipes, -1 when none
  std::intptr_t errorPipe_ = -1;
};

// Starts program with args (args excludes the program itself). A program
// without a directory part is looked up on PATH. Does not wait.
Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const StartOptions& options = {});

// Makes the children started with StartOptions::endsWithProgram end with
// this program. POSIX: forks the guard, a small process that holds one end
// of a socket and learns each such child's process group as it starts;
// when the socket's other end closes because this program ended in any
// way, it kills those groups and exits. Call it at the very start of main,
// before any thread exists. Windows: creates the job object. Without it
// those children are started like any other.
Result<void> guardChildren();

// Ends the process with the given id and every process it started
// (taskkill /T /F /PID, hidden and waited for; on POSIX SIGKILL to its
// process group unless that is our own, then to the process). Reports
// nothing. A child's id is free for reuse once its Process is gone (it is
// reaped then): for a child, call it only while its Process lives, or
// better Process::killTree.
void killTree(std::int64_t pid);

// Ends the one process with this id at once, leaving what it started. The
// same caution as for killTree holds.
void killProcess(std::int64_t pid);

// Whether a process with this id is running (a finished child that was not
// yet waited for counts as ended).
bool processAlive(std::int64_t pid);

std::int64_t currentProcessId();

// Full path of the running executable; empty when it cannot be found.
std::string ownExecutablePath();

// Hands an address to the user's default browser (rundll32
// url.dll,FileProtocolHandler; xdg-open), hidden, without waiting.
// Returns only the error of starting it.
Result<void> openExternalURL(const std::string& address);

// Opens folders or files for the user (explorer.exe; xdg-open). Never waits
// and reports nothing.
void openForUser(const std::vector<std::string>& args);

// Shows the file selected in its folder (explorer.exe /select; the file
// manager over D-Bus); where the desktop cannot select it, opens the folder.
// Never waits and reports nothing.
void showInFolder(const std::string& file);

// The full path of an executable found on PATH, or empty. On Windows a
// name without extension is also tried with ".exe".
std::string findOnPath(const std::string& name);

}  // namespace orl::platform
