// Starting, waiting for and ending real child processes: the fake browser
// stands in for every program.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orl::platform {
namespace {

using orl::test::TempDir;
using orl::test::waitFor;

std::string fakeBrowser() { return pathnames::join(orl::test::helperDir(), ORL_FAKE_BROWSER_NAME); }

// Our own environment plus the given entries (later entries win).
StartOptions withEnv(std::vector<std::string> extra, StartOptions options = {}) {
  std::vector<std::string> env = environmentList();
  env.insert(env.end(), extra.begin(), extra.end());
  // This replaces any environment the options already held; their other fields stay as given.
  options.environment = std::move(env);
  return options;
}

// A file that is missing or cannot be read gives an empty text, so a test can poll for a file the
// child has yet to write.
std::string readText(const std::string& path) { return readFile(path, 1 << 20).value_or(""); }

// Copies the fake browser under another name (how tests stand it in for a tool).
std::string copyFakeBrowserAs(const std::string& dir, std::string name) {
#ifdef _WIN32
  // The suffix becomes part of the returned path, which is therefore the full name a PATH lookup
  // has to find.
  name += ".exe";
#endif
  const std::string copy = pathnames::join(dir, name);
  // copy_file throws when the target exists, so a name can be used once per folder.
  std::filesystem::copy_file(fakeBrowser(), copy);
  return copy;
}

class PlatformProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test of this fixture starts a
    // program from an empty folder name.
    if (orl::test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  }
};

TEST_F(PlatformProcessTest, WaitReturnsTheExitCode) {
  // Hidden and visible starts must behave alike, so both go through the same checks.
  for (bool hidden : {false, true}) {
    StartOptions options;
    options.hidden = hidden;
    auto child = startProcess(
        fakeBrowser(), {},
        withEnv({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_BROWSER_EXIT_CODE=7"}, options));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_TRUE(child->valid());
    EXPECT_GT(child->pid(), 0);
    EXPECT_EQ(child->wait(), 7) << "hidden " << hidden;
    EXPECT_EQ(child->wait(), 7) << "a second wait answers the same";
    // The Process still exists here, and on POSIX it keeps the ended child's id taken.
    // processAlive has to answer no all the same.
    EXPECT_FALSE(processAlive(child->pid()));
  }
}

TEST_F(PlatformProcessTest, ArgumentsArriveUnchanged) {
  TempDir dir;
  const std::string log = dir / "log.txt";
  // Windows hands a program one command line, which it splits again itself. An empty argument,
  // inner quotes, a backslash at the end and backslashes before a quote are what careless quoting
  // would change.
  const std::vector<std::string> args = {
      "--app=http://127.0.0.1:47653/?uninstall=1",
      "--user-data-dir=" + pathnames::join(dir.path(), "Web Profile"),
      "",
      "quote\"inside",
      "trailing backslash\\",
      "back\\\\\"slash",
      "plain",
  };
  auto child =
      startProcess(fakeBrowser(), args,
                   withEnv({"ORL_FAKE_BROWSER_LOG=" + log, "ORL_FAKE_BROWSER_LIFETIME_MS=0"}));
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->wait(), 0);
  std::string want;
  // The log holds one line with tabs between the arguments, so the empty third argument shows as
  // two tabs in a row.
  for (std::size_t i = 0; i < args.size(); ++i) want += (i ? "\t" : "") + args[i];
  EXPECT_EQ(readText(log), want + "\n");
}

#ifdef _WIN32
TEST_F(PlatformProcessTest, RawCommandLineIsPassedAsItIs) {
  TempDir dir;
  const std::string log = dir / "log.txt";
  StartOptions options;
  // Only the path after the comma is in quotes, a form that quoting whole arguments would not
  // give. The child's own splitting takes the quotes away, so the log shows none, and "ignored"
  // must not turn up there.
  options.rawCommandLine = "\"" + fakeBrowser() + "\" /select,\"C:\\My Files\\a b.mp4\"";
  auto child = startProcess(
      fakeBrowser(), {"ignored"},
      withEnv({"ORL_FAKE_BROWSER_LOG=" + log, "ORL_FAKE_BROWSER_LIFETIME_MS=0"}, options));
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(readText(log), "/select,C:\\My Files\\a b.mp4\n");
}
#endif

TEST_F(PlatformProcessTest, KillTreeEndsTheProcessAndWhatItStarted) {
  TempDir dir;
  const std::string pidsFile = dir / "pids.txt";
  StartOptions options;
  options.ownProcessGroup = true;
  auto child = startProcess(fakeBrowser(), {},
                            withEnv({"ORL_FAKE_BROWSER_CHILD_PIDS=" + pidsFile}, options));
  ASSERT_TRUE(child) << child.error().message;

  std::int64_t ownPid = 0;
  std::int64_t grandchildPid = 0;
  // The file appears some time after the start. The condition holds only once both numbers can be
  // read, so an absent or half-filled file just means another try.
  ASSERT_TRUE(waitFor([&] {
    std::istringstream in(readText(pidsFile));
    return static_cast<bool>(in >> ownPid >> grandchildPid);
  })) << "the fake browser never reported its child";
  // The id the child sees as its own must be the one we hold, or the kill below would aim at
  // something else.
  EXPECT_EQ(ownPid, child->pid());
  EXPECT_TRUE(processAlive(ownPid));
  EXPECT_TRUE(processAlive(grandchildPid));

  child->killTree();
  // killTree returns once the kill is under way; a failed kill must not
  // hang the test in wait().
  ASSERT_TRUE(waitFor([&] { return !processAlive(ownPid); })) << "the browser survived";
  child->wait();
  // The grandchild is not ours to wait for, so its end can only be seen by polling.
  EXPECT_TRUE(waitFor([&] { return !processAlive(grandchildPid); }))
      << "the browser's own child survived";
}

TEST_F(PlatformProcessTest, KillTreeSparesThisProgram) {
  // A child in our own process group: only the child may end.
  auto child = startProcess(fakeBrowser(), {}, withEnv({}));
  ASSERT_TRUE(child) << child.error().message;
  child->killTree();
  ASSERT_TRUE(waitFor([&] { return !processAlive(child->pid()); }));
#ifndef _WIN32
  // An end by signal is reported as 128 plus the signal's number, as shells do: SIGKILL is 9, so
  // 137.
  EXPECT_EQ(child->wait(), 128 + 9);
#endif
  EXPECT_TRUE(processAlive(currentProcessId()));

  // A child that has already ended is harmless to end again.
  child->killTree();
}

// A cancel can come after the child ended: until the Process goes, its id
// is not free for another process to take, and what the child left running
// is still ended through it.
TEST_F(PlatformProcessTest, AnEndedChildKeepsItsIdAndItsTreeCanStillBeEnded) {
  TempDir dir;
  const std::string pidsFile = dir / "pids.txt";
  StartOptions options;
  options.hidden = true;
  // The child ends at once while the process it started stays, which leaves a tree whose root is
  // already gone.
  auto child = startProcess(
      fakeBrowser(), {},
      withEnv({"ORL_FAKE_BROWSER_CHILD_PIDS=" + pidsFile, "ORL_FAKE_BROWSER_LIFETIME_MS=0",
               "ORL_FAKE_BROWSER_CHILD_LIFETIME_MS=forever"},
              options));
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->wait(), 0);
  std::int64_t ownPid = 0;
  std::int64_t leftPid = 0;
  // No polling is needed: wait() has returned, so whatever the child wrote is already in the file.
  std::istringstream in(readText(pidsFile));
  ASSERT_TRUE(in >> ownPid >> leftPid);
  EXPECT_TRUE(processAlive(leftPid)) << "what the child started outlives it";
#ifndef _WIN32
  // Not reaped: the ended child still holds its id.
  EXPECT_EQ(::kill(static_cast<pid_t>(ownPid), 0), 0);
#endif
  // The root has ended, so this has to reach the remaining process through what the Process still
  // holds.
  child->killTree();
  EXPECT_TRUE(waitFor([&] { return !processAlive(leftPid); }));
  // Assigning an empty Process lets go of the old one, and only then may the system give the id
  // away again.
  child = Process();
#ifndef _WIN32
  // Signal 0 sends nothing and only asks whether the id exists. It succeeds for an ended child
  // that has not been reaped, so a failure here shows that the id was released.
  EXPECT_TRUE(waitFor([&] { return ::kill(static_cast<pid_t>(ownPid), 0) != 0; }))
      << "reaped once the Process is gone";
#endif
}

// The program stands in: it sets up the guard and starts a child that ends
// with it, which starts a child of its own (as yt-dlp starts FFmpeg).
// Killing only the program ends both, though nobody is left to kill them.
TEST_F(PlatformProcessTest, GuardedChildrenAndTheirChildrenEndWhenTheProgramIsKilled) {
  TempDir dir;
  const std::string pidsFile = dir / "pids.txt";
  // This process plays the program, so the two ids in its file belong to its child and grandchild,
  // not to itself.
  auto program =
      startProcess(fakeBrowser(), {}, withEnv({"ORL_FAKE_BROWSER_GUARDED_PIDS=" + pidsFile}));
  ASSERT_TRUE(program) << program.error().message;
  std::int64_t childPid = 0;
  std::int64_t grandchildPid = 0;
  ASSERT_TRUE(waitFor([&] {
    std::istringstream in(readText(pidsFile));
    return static_cast<bool>(in >> childPid >> grandchildPid);
  })) << "the guarded child never reported its own child";
  EXPECT_TRUE(processAlive(childPid));
  EXPECT_TRUE(processAlive(grandchildPid));

  // This must not be killTree: ending the whole tree would hide whether the guard works.
  killProcess(program->pid());
  program->wait();
  // Both answers are stored before anything is checked, so that survivors can be ended first and a
  // failing run leaves no processes behind.
  const bool childEnded = waitFor([&] { return !processAlive(childPid); });
  const bool grandchildEnded = waitFor([&] { return !processAlive(grandchildPid); });
  if (!childEnded || !grandchildEnded) {
    killTree(childPid);
    killTree(grandchildPid);
  }
  EXPECT_TRUE(childEnded);
  EXPECT_TRUE(grandchildEnded) << "the child's own child survived";
}

// Children are started from short-lived threads (a job's worker, a probe):
// a guarded child must not end with the thread that started it.
TEST_F(PlatformProcessTest, GuardedChildOutlivesTheThreadThatStartedIt) {
  ASSERT_TRUE(guardChildren());
  // Declared outside the thread, so the Process is still held after the thread has gone.
  std::optional<Process> child;
  std::thread starter([&] {
    StartOptions options;
    options.hidden = true;
    options.endsWithProgram = true;
    auto started = startProcess(
        fakeBrowser(), {},
        withEnv({"ORL_FAKE_BROWSER_LIFETIME_MS=500", "ORL_FAKE_BROWSER_EXIT_CODE=7"}, options));
    // A failed start leaves the optional empty and is reported after the join, since a fatal
    // assertion in here would only leave the lambda.
    if (started) child = std::move(*started);
  });
  starter.join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 7) << "it lived its time out rather than being killed";
}

TEST_F(PlatformProcessTest, MissingProgramFailsCleanly) {
  TempDir dir;
  // A full path and a bare name that has to be looked up must both fail in the parent with a
  // message, not as a child that starts and then exits.
  for (const std::string& program :
       {dir / "no-such-program", std::string("orl-no-such-program-xyz")}) {
    auto child = startProcess(program, {"x"}, {});
    ASSERT_FALSE(child) << program;
    EXPECT_FALSE(child.error().message.empty());
  }
  EXPECT_FALSE(startProcess("", {}));
}

TEST_F(PlatformProcessTest, FindOnPathLooksThroughEachFolder) {
  TempDir empty;
  TempDir dir;
  const std::string copy = copyFakeBrowserAs(dir.path(), "orl-fake-tool");
#ifdef _WIN32
  const char listSeparator = ';';
#else
  const char listSeparator = ':';
  ASSERT_TRUE(writeFile(dir / "not-executable", "x", 0644));
  EXPECT_EQ(findOnPath("not-executable"), "");
#endif
  const std::string oldPath = getEnv("PATH");
  // The empty folder comes first, so a search that stopped after one folder would not find the
  // tool.
  ASSERT_TRUE(setEnv("PATH", empty.path() + listSeparator + dir.path()));
  const std::string found = findOnPath("orl-fake-tool");
  const std::string missing = findOnPath("orl-missing-tool");
  // PATH is put back before the results are checked, so a wrong result does not leave the later
  // tests with the changed one.
  ASSERT_TRUE(setEnv("PATH", oldPath));
  EXPECT_EQ(found, copy);
  EXPECT_EQ(missing, "");
}

TEST_F(PlatformProcessTest, OwnExecutableAndProcessId) {
  const std::string self = ownExecutablePath();
  EXPECT_TRUE(pathnames::isAbsolute(self)) << self;
  EXPECT_NE(pathnames::baseName(self).find("orlinde_unit_tests"), std::string::npos) << self;
  EXPECT_GT(currentProcessId(), 0);
  // On POSIX, kill with id 0 addresses the caller's own process group and would succeed, so 0
  // needs an answer of its own.
  EXPECT_FALSE(processAlive(0));
}

#ifndef _WIN32
TEST_F(PlatformProcessTest, OpenExternalURLHandsTheAddressToXdgOpen) {
  TempDir dir;
  copyFakeBrowserAs(dir.path(), "xdg-open");
  const std::string log = dir / "log.txt";
  const std::string oldPath = getEnv("PATH");
  // PATH holds this folder alone, so the desktop's real xdg-open cannot be started by mistake.
  ASSERT_TRUE(setEnv("PATH", dir.path()));
  ASSERT_TRUE(setEnv("ORL_FAKE_BROWSER_LOG", log));
  ASSERT_TRUE(setEnv("ORL_FAKE_BROWSER_LIFETIME_MS", "0"));
  auto opened = openExternalURL("https://forms.gle/x?a=1&b=two words");
  ASSERT_TRUE(setEnv("PATH", "/nonexistent"));
  auto notFound = openExternalURL("https://forms.gle/x");
  ASSERT_TRUE(setEnv("PATH", oldPath));
  ASSERT_TRUE(setEnv("ORL_FAKE_BROWSER_LOG", ""));
  ASSERT_TRUE(setEnv("ORL_FAKE_BROWSER_LIFETIME_MS", ""));

  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(waitFor([&] { return readText(log) == "https://forms.gle/x?a=1&b=two words\n"; }))
      << readText(log);
  EXPECT_FALSE(notFound);
}

// With stand-ins for xdg-open and dbus-send on PATH: what reaches them.
struct DesktopFixture : ::testing::Test {
  // The order of the members matters: log is built from tmp, and oldPath is read before the
  // constructor body changes PATH.
  TempDir tmp;
  std::string oldPath = getEnv("PATH");
  std::string log = tmp / "log";

  DesktopFixture() {
    const std::string fake = fakeBrowser();
    // Both names lead to the same fake program and the same log, so a test tells them apart by the
    // arguments logged.
    for (const char* name : {"xdg-open", "dbus-send"}) {
      EXPECT_TRUE(createSymlink(fake, tmp / name, false));
    }
    (void)setEnv("PATH", tmp.path());
    (void)setEnv("ORL_FAKE_BROWSER_LOG", log);
    (void)setEnv("ORL_FAKE_BROWSER_LIFETIME_MS", "0");
  }
  // This runs after a failed test too. It also clears the exit code, which a single test sets, so
  // that later children do not inherit it.
  ~DesktopFixture() override {
    (void)setEnv("PATH", oldPath);
    (void)setEnv("ORL_FAKE_BROWSER_LOG", "");
    (void)setEnv("ORL_FAKE_BROWSER_LIFETIME_MS", "");
    (void)setEnv("ORL_FAKE_BROWSER_EXIT_CODE", "");
  }
  std::string logText() { return readText(log); }
};

TEST_F(DesktopFixture, OpenForUserHandsTheFolderToXdgOpen) {
  openForUser({"/home/u/My Videos"});
  EXPECT_TRUE(waitFor([&] { return logText() == "/home/u/My Videos\n"; }));
}

TEST_F(DesktopFixture, ShowInFolderFallsBackToOpeningTheFolder) {
  (void)setEnv("ORL_FAKE_BROWSER_EXIT_CODE", "1");  // no file manager answers
  showInFolder("/home/u/My Videos/clip.mp4");
  // The line feed in front means that the folder's line follows an earlier one, so the fallback
  // came second.
  EXPECT_TRUE(
      waitFor([&] { return logText().find("\n/home/u/My Videos\n") != std::string::npos; }));
  // The first line is the dbus-send call, whose first argument is --session; the tab is the log's
  // separator.
  EXPECT_TRUE(logText().starts_with("--session\t"));
}
#endif

}  // namespace
}  // namespace orl::platform

namespace orl::platform {
namespace {

// Everything a captured stream delivers until its end, as lines ending in
// a line feed (the Windows runtime writes the fixture's text as CR LF).
std::string drain(Process& child, bool error) {
  std::string all;
  char chunk[4096];
  while (true) {
    auto n = error ? child.readError(chunk) : child.readOutput(chunk);
    // A failed read ends the loop just as the end of the stream does, so callers notice it only by
    // the text being too short.
    if (!n || *n == 0) break;
    all.append(chunk, *n);
  }
  // Every carriage return goes, not only those before a line feed, so this does not suit output
  // where they carry meaning.
  std::erase(all, '\r');
  return all;
}

TEST_F(PlatformProcessTest, CapturesOutputAndErrorApartOrMerged) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "visible");
    StartOptions apart;
    apart.hidden = hidden;
    apart.captureOutput = apart.captureError = true;
    auto child = startProcess(
        fakeBrowser(), {},
        withEnv({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_BROWSER_STDOUT=to output\n",
                 "ORL_FAKE_BROWSER_STDERR=to error\n"},
                apart));
    ASSERT_TRUE(child) << child.error().message;
    std::string error;
    // The two streams are read at the same time. Reading one to its end first could hang: the
    // child may be blocked on the other, full pipe and so never close the first.
    std::thread errors([&] { error = drain(*child, true); });
    EXPECT_EQ(drain(*child, false), "to output\n");
    // The thread writes to error without a lock, so the string may be read only after the join.
    errors.join();
    EXPECT_EQ(error, "to error\n");
    EXPECT_EQ(child->wait(), 0);

    StartOptions merged;
    merged.hidden = hidden;
    // mergeError is set without captureOutput, and the merged text still has to arrive through
    // readOutput.
    merged.mergeError = true;
    auto both =
        startProcess(fakeBrowser(), {},
                     withEnv({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_BROWSER_STDOUT=first\n",
                              "ORL_FAKE_BROWSER_STDERR=second\n"},
                             merged));
    ASSERT_TRUE(both);
    EXPECT_EQ(drain(*both, false), "first\nsecond\n");
    // With the streams merged there is no separate error pipe, so the call must report a failure
    // rather than an empty read.
    EXPECT_FALSE(both->readError(std::span<char>()));  // not captured apart
    EXPECT_EQ(both->wait(), 0);
  }
}

TEST_F(PlatformProcessTest, LargeOutputFlowsWhileItIsRead) {
  StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  auto child = startProcess(
      fakeBrowser(), {},
      withEnv({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_BROWSER_FLOOD=8388608"}, options));
  ASSERT_TRUE(child);
  EXPECT_EQ(drain(*child, false).size(), 8388608u);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(PlatformProcessTest, KilledChildEndsItsOutput) {
  StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  auto child = startProcess(fakeBrowser(), {}, withEnv({"ORL_FAKE_BROWSER_STDOUT=alive"}, options));
  ASSERT_TRUE(child);
  // The text has exactly five letters, but a pipe may deliver fewer at once, so any positive count
  // will do.
  char first[5];
  // Reading something first shows that the child is running and its pipe works before the kill.
  auto n = child->readOutput(first);
  ASSERT_TRUE(n && *n > 0);
  child->killTree();
  // Were the writing end still open anywhere, in this program or in a surviving process, this read
  // would never return and the test would hang.
  drain(*child, false);  // returns: the stream ends with the child
  child->wait();
  EXPECT_FALSE(processAlive(child->pid()));
}

}  // namespace
}  // namespace orl::platform
