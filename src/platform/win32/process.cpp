// Child processes on Windows: CreateProcessW with a command line quoted by
// the C runtime's rules, taskkill for whole trees, and a job object that
// ends the tools and the window when this program ends in any way.

#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <tlhelp32.h>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/process_backend.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

namespace {

using win32::toUtf8;
using win32::toWide;
constexpr auto kWin = pathnames::Flavour::windows;

bool isRegularFile(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool hasDirectoryPart(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// The file itself, or with ".exe" when the name has no extension.
std::string existingExecutable(const std::string& path) {
  if (isRegularFile(path)) return path;
  if (pathnames::baseName(kWin, path).find('.') == std::string::npos &&
      isRegularFile(path + ".exe")) {
    return path + ".exe";
  }
  return "";
}

// A UTF-16 environment block: NUL-terminated entries and a closing NUL.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : collapseEnvironment(entries, true)) {
    auto wide = toWide(entry);
    if (!wide) return std::nullopt;
    block += *wide;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An anonymous pipe whose write end the child inherits.
struct CapturePipe {
  win32::Handle read;
  win32::Handle write;
  bool open() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inheritable, 0)) return false;
    read = win32::Handle(r);
    write = win32::Handle(w);
    // Our end stays ours.
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  std::intptr_t releaseRead() {
    if (!read.valid()) return -1;
    return reinterpret_cast<std::intptr_t>(read.release());
  }
};

// The NUL device as an inheritable handle, for the streams not captured.
HANDLE openNul() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inheritable, OPEN_EXISTING, 0, nullptr);
}

// The job the children that end with us go into; null until guardChildren.
// Its only handle is ours, so it closes when this process ends, however it
// ends, and the system then kills every process in it, the children's own
// children included (they inherit the job).
HANDLE childJob = nullptr;

std::uint64_t creationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Ends the process and its descendants found through their parent ids.
// A child must have started after its parent, so a parent id that was
// reused by an unrelated process is not followed. The root may have ended
// already (its id kept by a handle): its children are still found.
void terminateTree(DWORD root, std::uint64_t rootCreated) {
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return;
  std::vector<std::pair<DWORD, DWORD>> parentOf;  // (process, parent)
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    parentOf.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  }
  struct Found {
    DWORD pid;
    std::uint64_t created;
  };
  std::vector<Found> tree{{root, rootCreated}};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parentOf) {
      if (parent != tree[i].pid || pid == tree[i].pid || pid == GetCurrentProcessId()) continue;
      win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (!process.valid()) continue;
      const std::uint64_t created = creationTime(process.get());
      if (created >= tree[i].created) tree.push_back({pid, created});
    }
  }
  for (const Found& found : tree) {
    win32::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, found.pid));
    if (process.valid()) TerminateProcess(process.get(), 1);
  }
}

}  // namespace

void Process::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  pid_ = 0;
  exited_ = false;
}

int Process::wait() {
  if (!handle_) return -1;
  if (!exited_) {
    const HANDLE process = static_cast<HANDLE>(handle_);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &code)) {
      exitCode_ = static_cast<int>(code);
    }
    exited_ = true;
  }
  return exitCode_;
}

void Process::killTree() {
  if (!handle_) return;
  StartOptions options;
  options.hidden = true;
  auto taskkill = startProcess("taskkill", {"/T", "/F", "/PID", std::to_string(pid_)}, options);
  if (taskkill) taskkill->wait();
  // Our handle keeps the id ours; what taskkill could not reach (the
  // children of a process that already ended, or a taskkill without /T
  // as Wine's) is ended here.
  terminateTree(static_cast<DWORD>(pid_), creationTime(static_cast<HANDLE>(handle_)));
}

namespace {

// What CreateProcessW is handed for a start: the program found, the command
// line (its own copy, since CreateProcessW may write into it) and the
// environment block when the child gets one of its own.
struct Launch {
  std::wstring application;
  std::vector<wchar_t> commandLine;
  std::optional<std::wstring> environment;
};

Result<Launch> launchOf(const std::string& program, const std::vector<std::string>& args,
                        const StartOptions& options) {
  if (program.empty()) return fail("start: no program given");
  // Resolve the program ourselves (PATH only, never the working directory).
  const std::string application =
      hasDirectoryPart(program) ? existingExecutable(program) : findOnPath(program);
  if (application.empty()) return fail("start " + program + ": executable file not found");

  auto wideApplication = toWide(application);
  auto commandLine =
      toWide(options.rawCommandLine ? *options.rawCommandLine : windowsCommandLine(program, args));
  if (!wideApplication || !commandLine) return fail("start " + program + ": invalid argument");

  Launch launch{.application = std::move(*wideApplication),
                .commandLine = {commandLine->begin(), commandLine->end()}};
  launch.commandLine.push_back(L'\0');
  if (options.environment) {
    launch.environment = environmentBlock(*options.environment);
    if (!launch.environment) return fail("start " + program + ": invalid environment");
  }
  return launch;
}

// The standard streams a child gets from us: the capture pipes, the NUL
// device for the rest, and the list of exactly those handles to inherit.
struct ChildStreams {
  CapturePipe output;
  CapturePipe error;
  win32::Handle nul;
  std::vector<HANDLE> inherited;
  std::vector<char> attributeStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
};

// Opens the streams options ask for and points startup at them; the child
// will inherit those handles and nothing else this program holds.
Result<void> setStreams(ChildStreams& streams, const StartOptions& options,
                        const std::string& program, STARTUPINFOEXW& startup) {
  streams.nul = win32::Handle(openNul());
  if (!streams.nul.valid()) return win32::failWin("start", program);
  if ((options.captureOutput || options.mergeError) && !streams.output.open()) {
    return win32::failWin("start", program);
  }
  if (options.captureError && !options.mergeError && !streams.error.open()) {
    return win32::failWin("start", program);
  }
  const HANDLE nul = streams.nul.get();
  HANDLE out = streams.output.write.valid() ? streams.output.write.get() : nul;
  HANDLE err = options.mergeError            ? out
               : streams.error.write.valid() ? streams.error.write.get()
                                             : nul;
  startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  for (HANDLE h : {nul, out, err}) {
    if (std::find(streams.inherited.begin(), streams.inherited.end(), h) == streams.inherited.end())
      streams.inherited.push_back(h);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  streams.attributeStorage.resize(size);
  streams.attributes =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(streams.attributeStorage.data());
  if (!InitializeProcThreadAttributeList(streams.attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(streams.attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 streams.inherited.data(),
                                 streams.inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return win32::failWin("start", program);
  }
  startup.lpAttributeList = streams.attributes;
  return {};
}

}  // namespace

Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const StartOptions& options) {
  if (auto injected = faults::check(faults::Operation::startProcess, program)) return *injected;
  auto launch = launchOf(program, args, options);
  if (!launch) return std::unexpected(launch.error());

  DWORD flags = launch->environment ? CREATE_UNICODE_ENVIRONMENT : 0;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // Started suspended and resumed once in the job, so that nothing it
  // starts can escape the job.
  const bool guarded = options.endsWithProgram && childJob != nullptr;
  if (guarded) flags |= CREATE_SUSPENDED;
  if (options.hidden) {
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }

  // Captured streams, and every hidden start: the child inherits exactly the
  // handles of its three standard streams and nothing else this program
  // holds. What is not captured is the NUL device, so a hidden child never
  // waits on console input.
  const bool capture = options.captureOutput || options.captureError || options.mergeError;
  const bool ownStreams = capture || options.hidden;
  ChildStreams streams;
  if (ownStreams) {
    if (auto set = setStreams(streams, options, program, startup); !set) {
      return std::unexpected(set.error());
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(launch->application.c_str(), launch->commandLine.data(),
                                      nullptr, nullptr, ownStreams ? TRUE : FALSE, flags,
                                      launch->environment ? launch->environment->data() : nullptr,
                                      nullptr, &startup.StartupInfo, &info);
  const DWORD startError = GetLastError();
  if (streams.attributes) DeleteProcThreadAttributeList(streams.attributes);
  if (!started) {
    SetLastError(startError);
    return win32::failWin("start", program);
  }
  if (guarded) {
    // A child that cannot join the job still runs, only without the guard.
    (void)AssignProcessToJobObject(childJob, info.hProcess);
    ResumeThread(info.hThread);
  }
  CloseHandle(info.hThread);
  // Only the child keeps the write ends, so the reads end when it does.
  return adoptChild({
      .pid = static_cast<std::int64_t>(info.dwProcessId),
      .handle = info.hProcess,
      .outputPipe = streams.output.releaseRead(),
      .errorPipe = streams.error.releaseRead(),
  });
}

Result<std::size_t> readPipe(std::intptr_t pipe, std::span<char> into) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1 << 20));
  if (ReadFile(reinterpret_cast<HANDLE>(pipe), into.data(), want, &got, nullptr)) return got;
  // The child closed its end: the stream has ended.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return win32::failWin("read", "child output");
}

void closePipe(std::intptr_t pipe) { CloseHandle(reinterpret_cast<HANDLE>(pipe)); }

Result<void> guardChildren() {
  if (childJob) return {};
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return win32::failWin("create the job object", "");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Breakaway stays possible for a program that asks for it (browsers may),
  // so that such a program does not fail inside the job.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    SetLastError(error);
    return win32::failWin("set up the job object", "");
  }
  childJob = job;
  return {};
}

void killTree(std::int64_t pid) {
  if (pid <= 0) return;
  StartOptions options;
  options.hidden = true;
  auto taskkill = startProcess("taskkill", {"/T", "/F", "/PID", std::to_string(pid)}, options);
  if (taskkill) taskkill->wait();
  // A taskkill without /T (Wine's) ends nothing; then end the tree here.
  if (pid == GetCurrentProcessId() || !processAlive(pid)) return;
  win32::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (process.valid()) terminateTree(static_cast<DWORD>(pid), creationTime(process.get()));
}

void killProcess(std::int64_t pid) {
  if (pid <= 0) return;
  win32::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process.valid()) TerminateProcess(process.get(), 1);
}

bool processAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  win32::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return false;
  DWORD code = 0;
  return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

std::int64_t currentProcessId() { return GetCurrentProcessId(); }

std::string ownExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> openExternalURL(const std::string& address) {
  StartOptions options;
  options.hidden = true;
  auto started = startProcess("rundll32", {"url.dll,FileProtocolHandler", address}, options);
  if (!started) return std::unexpected(started.error());
  return {};  // not waited for; the handle is released here
}

void openForUser(const std::vector<std::string>& args) {
  StartOptions options;
  options.rawCommandLine = explorerCommandLine(args);
  if (options.rawCommandLine) (void)startProcess("explorer.exe", {}, options);
}

void showInFolder(const std::string& file) {
  StartOptions options;
  options.rawCommandLine = selectInFolderCommandLine(file);
  (void)startProcess("explorer.exe", {}, options);
}

std::string findOnPath(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return "";
  if (hasDirectoryPart(name)) return existingExecutable(name);
  const std::string path = getEnv("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      const std::string found = existingExecutable(pathnames::join(kWin, dir, name));
      if (!found.empty()) return found;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace orl::platform
