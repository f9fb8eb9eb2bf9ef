// A request to end the program reaches the shutdown it registered, once:
// a signal on POSIX, the end of the session on Windows. The fake browser
// stands in for the program.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "platform/end_requests.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orl::platform {
namespace {

using orl::test::TempDir;
using orl::test::waitFor;

#ifdef _WIN32
// Whether this system can make top-level windows at all (Wine without a
// display driver cannot).
bool windowsCanBeMade() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

// The program's hidden top-level window, once it exists.
HWND sessionWindowOf(std::int64_t pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{static_cast<DWORD>(pid), nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->pid && std::wstring(name) == L"OrlindeSessionWatch") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
#endif

TEST(EndRequests, RunTheShutdownOnceAndASecondRequestDoesNotCutIt) {
  const std::string fake = pathnames::join(test::helperDir(), ORL_FAKE_BROWSER_NAME);
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
#ifdef _WIN32
  if (!windowsCanBeMade()) GTEST_SKIP() << "no top-level windows here to hear the session end";
#endif
  TempDir dir;
  const std::string ended = dir / "ended.txt";
  StartOptions options;
  options.captureOutput = true;
  std::vector<std::string> env = environmentList();
  env.push_back("ORL_FAKE_BROWSER_END_FILE=" + ended);
  env.push_back("ORL_FAKE_BROWSER_STDOUT=watching\n");
  options.environment = env;
  auto program = startProcess(fake, {}, options);
  ASSERT_TRUE(program) << program.error().message;
  // It prints once the watcher runs.
  char first[8];
  auto got = program->readOutput(first);
  ASSERT_TRUE(got && *got > 0);

#ifdef _WIN32
  HWND window = nullptr;
  ASSERT_TRUE(waitFor([&] { return (window = sessionWindowOf(program->pid())) != nullptr; }));
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                  10000, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the session is never held up";
  // The process ends while handling it, so it is posted rather than sent.
  ASSERT_TRUE(PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
#else
  ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), SIGINT), 0);
  ASSERT_TRUE(waitFor([&] { return pathExists(ended); }));
  // The shutdown is under way: another signal must not end it differently.
  ::kill(static_cast<pid_t>(program->pid()), SIGTERM);
#endif
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(readFile(ended, 100).value_or(""), "ended");
}

}  // namespace
}  // namespace orl::platform
