// Failures injected into the file and process services: which call fails,
// what the caller sees, that nothing is touched, and a real job run failed
// at each of its steps in turn.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/latch.h"
#include "core/paths.h"
#include "jobs/job_queue.h"
#include "jobs/job_runner.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "platform/testing/fault_injection_control.h"
#include "support/result_checks.h"
#include "support/test_support.h"
#include "tools/tool_lock.h"

namespace orl::platform {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;
using faults::Operation;

using orl::test::errorOf;

using orl::test::sortedEntries;

// Disarms after every test, so a failed assertion never leaves a fault
// armed for the tests after it.
struct FaultTest : ::testing::Test {
  test::TempDir tmp;
  void TearDown() override { faults::clear(); }
};

TEST_F(FaultTest, OnlyTheNthCallFailsAndClearRestores) {
  const std::string file = tmp / "file.txt";
  ASSERT_TRUE(writeFile(file, "x"));

  faults::failNth(Operation::readFile, 3, "the disk went away");
  EXPECT_TRUE(readFile(file, 10));
  EXPECT_TRUE(readFile(file, 10));
  EXPECT_EQ(errorOf(readFile(file, 10)), "the disk went away");
  EXPECT_TRUE(readFile(file, 10));
  EXPECT_EQ(faults::calls(Operation::readFile), 4);
  EXPECT_TRUE(writeFile(file, "y")) << "only the armed operation fails";
  EXPECT_EQ(faults::calls(Operation::writeFile), 1);

  // Arming again counts that operation from zero; the default sentence
  // reads like the backend's own.
  faults::failNth(Operation::readFile, 1);
  EXPECT_EQ(errorOf(readFile(file, 10)), "read " + file + ": injected failure");
  EXPECT_EQ(faults::calls(Operation::readFile), 1);

  faults::failNth(Operation::readFile, 1);
  faults::clear();
  EXPECT_EQ(readFile(file, 10).value_or(""), "y");
  EXPECT_EQ(faults::calls(Operation::readFile), 0) << "nothing is counted once cleared";
}

TEST_F(FaultTest, EachServiceCallCountsOnceAlsoFromTwoThreads) {
  faults::countCalls();
  ASSERT_TRUE(createDirectories(pn::join({tmp.path(), "a", "b", "c"})));
  EXPECT_EQ(faults::calls(Operation::createDirectories), 1) << "its parents are one call";
  ASSERT_TRUE(createUniqueFolder(tmp.path(), "u_"));
  EXPECT_EQ(faults::calls(Operation::createUniqueFolder), 1);
  EXPECT_EQ(faults::calls(Operation::createNewDirectory), 1) << "the service it uses counts too";

  // Every call is counted, and exactly one of them meets the armed number.
  const std::string file = tmp / "file.txt";
  ASSERT_TRUE(writeFile(file, "x"));
  constexpr int kPerThread = 300;
  faults::failNth(Operation::readFile, kPerThread + 50);
  std::atomic<int> failures{0};
  auto reader = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      if (!readFile(file, 10)) ++failures;
    }
  };
  std::thread first(reader), second(reader);
  first.join();
  second.join();
  EXPECT_EQ(faults::calls(Operation::readFile), 2 * kPerThread);
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(FaultTest, EachServiceFailsToItsCallerAndTouchesNothing) {
  test::EnvOverride env;
  struct Case {
    Operation op;
    std::string verb;    // the default sentence is "<verb> <path>: injected failure"
    std::string target;  // the path the call is given, in the case's folder ("": the folder)
    std::function<std::string(const std::string& path)> call;  // its error
  };
  const std::vector<Case> cases = {
      {Operation::createDirectories, "mkdir", "new",
       [](auto& path) { return errorOf(createDirectories(path)); }},
      {Operation::readFile, "read", "kept",
       [](auto& path) { return errorOf(readFile(path, 100)); }},
      {Operation::writeFile, "write", "kept",
       [](auto& path) { return errorOf(writeFile(path, "replaced")); }},
      {Operation::removeFile, "remove", "kept",
       [](auto& path) { return errorOf(removeFile(path)); }},
      {Operation::createNewFile, "create", "new",
       [](auto& path) { return errorOf(createNewFile(path)); }},
      {Operation::createNewDirectory, "mkdir", "new",
       [](auto& path) { return errorOf(createNewDirectory(path)); }},
      {Operation::createTempFile, "create", "",
       [&](auto& path) {
         for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env.set(name, path);
         return errorOf(createHeldTempFile("orlinde_", ".txt"));
       }},
      {Operation::createUniqueFolder, "mkdir", "",
       [](auto& path) { return errorOf(createUniqueFolder(path, ".orlinde_")); }},
      {Operation::removeTree, "remove", "", [](auto& path) { return errorOf(removeTree(path)); }},
      {Operation::renameNoReplace, "rename", "kept",
       [](auto& path) { return errorOf(renameNoReplace(path, path + ".moved")); }},
      {Operation::replaceFile, "rename", "kept",
       [](auto& path) { return errorOf(replaceFile(path, path + ".moved")); }},
      // Open for reading, so only the injected sentence tells that the check came first.
      {Operation::writeOpenFile, "write", "kept",
       [](auto& path) {
         auto file = OpenFile::openForReading(path);
         if (!file) return errorOf(file);
         return errorOf(file->writeAll(std::string_view("replaced")));
       }},
      // Not there, so only the injected sentence tells that the check came first.
      {Operation::startProcess, "start", "program",
       [](auto& path) { return errorOf(startProcess(path, {})); }},
  };
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(faults::kOperationCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(faults::name(c.op));
    const std::string dir = tmp / std::string(faults::name(c.op));
    ASSERT_TRUE(createDirectories(dir));
    ASSERT_TRUE(writeFile(pn::join(dir, "kept"), "kept"));
    const std::string path = c.target.empty() ? dir : pn::join(dir, c.target);

    faults::failNth(c.op, 1);
    EXPECT_EQ(c.call(path), c.verb + " " + path + ": injected failure");
    EXPECT_EQ(faults::calls(c.op), 1);
    faults::clear();

    EXPECT_EQ(sortedEntries(dir), std::vector<std::string>{"kept"});
    EXPECT_EQ(readFile(pn::join(dir, "kept"), 100).value_or(""), "kept");
  }
}

// A download run on private folders with the stand-in yt-dlp, on this
// thread and to its end, as the job queue's worker would run it.
struct JobRunFaultTest : FaultTest {
  core::Paths paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
  std::string out = tmp / "out";
  std::string jobTemp = tmp / "jobtmp";
  test::EnvOverride env;
  core::Latch toolsReady;
  tools::ToolLock toolLock;

  void SetUp() override {
    if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
    for (const std::string& folder : {paths.binDir, out, jobTemp}) {
      ASSERT_TRUE(createDirectories(folder));
    }
    fs::copy_file(fs::u8path(pn::join(test::helperDir(), ORL_FAKE_YTDLP_NAME)),
                  fs::u8path(paths.ytdlp));
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env.set(name, jobTemp);
    const std::string clip = "{outdir}" + std::string(1, pn::separator(pn::native())) + "clip.mp4";
    const std::string script = tmp / "script.txt";
    ASSERT_TRUE(writeFile(script, "[job]\ntouch " + clip + "\nfilepath " + clip + "\n"));
    env.set("ORL_FAKE_YTDLP_SCRIPT", script);
  }

  jobs::Job run() {
    jobs::JobQueue queue(toolsReady);
    jobs::Job request;
    request.url = "https://example.com/clip";
    request.mode = "video";
    request.title = request.url;
    const jobs::JobPtr j = queue.addJob(std::move(request));
    jobs::runJob(queue, j, {paths, toolLock, out});
    jobs::Job seen;
    queue.setJob(j, [&](jobs::Job& x) { seen = x; });
    return seen;
  }
};

TEST_F(JobRunFaultTest, EachFailingStepEndsTheRunWithNothingLeftBehind) {
  const std::string clip = pn::join(out, "clip.mp4");
  faults::countCalls();
  const jobs::Job clean = run();
  ASSERT_EQ(clean.status, jobs::status::done) << clean.error;
  ASSERT_EQ(clean.file, clip);

  // The steps that make or start something. When one fails, the run ends
  // with an error (its text starts as given) or, where a fresh name is
  // tried, done as usual; either way nothing of it is left behind but a
  // finished file that could not be put in place, which the user finds in
  // a folder of recovered files. Not here: a failed removal leaves its own
  // item, and a failed read of the job file ends the run done all the same.
  struct Step {
    Operation op;
    std::string error;
    std::string recovered = {};  // the end of the error, when the file was kept
    int calls = 0;
  };
  std::vector<Step> steps = {
      {Operation::createTempFile, "Could not create a temporary job file."},
      {Operation::createNewFile, ""},
      {Operation::createUniqueFolder,
       "Could not write to the download folder: mkdir " + out + ": injected failure"},
      {Operation::createNewDirectory, ""},
      {Operation::startProcess,
       "Could not start yt-dlp: start " + paths.ytdlp + ": injected failure"},
      {Operation::renameNoReplace, "Could not save the file in the download folder: rename ",
       " It was kept in " + pn::join(out, "Orlinde recovered files") + "."},
  };
  for (Step& step : steps) {
    step.calls = faults::calls(step.op);
    EXPECT_GT(step.calls, 0) << faults::name(step.op);
    // Only yt-dlp's start: on Windows the ended run's tree is then ended
    // with taskkill, whose failure changes nothing.
    if (step.op == Operation::startProcess) step.calls = 1;
  }
  faults::clear();
  ASSERT_TRUE(removeFile(clip));
  for (const Step& step : steps) {
    for (int n = 1; n <= step.calls; ++n) {
      SCOPED_TRACE(std::string(faults::name(step.op)) + " call " + std::to_string(n));
      faults::failNth(step.op, n);
      const jobs::Job x = run();
      faults::clear();
      if (step.error.empty()) {
        EXPECT_EQ(x.status, jobs::status::done) << x.error;
        EXPECT_EQ(x.file, clip);
        EXPECT_EQ(sortedEntries(out), std::vector<std::string>{"clip.mp4"});
        (void)removeFile(clip);
      } else {
        EXPECT_EQ(x.status, jobs::status::error);
        EXPECT_TRUE(x.error.starts_with(step.error)) << x.error;
        EXPECT_TRUE(x.error.ends_with(step.recovered)) << x.error;
        if (step.recovered.empty()) {
          EXPECT_EQ(sortedEntries(out), std::vector<std::string>{}) << "no work folder, no file";
        } else {
          EXPECT_EQ(sortedEntries(out), std::vector<std::string>{"Orlinde recovered files"});
          const std::string kept = pn::join({out, "Orlinde recovered files", "clip.mp4"});
          EXPECT_TRUE(pathExists(kept));
          (void)removeTree(pn::join(out, "Orlinde recovered files"));
        }
      }
      EXPECT_EQ(sortedEntries(jobTemp), std::vector<std::string>{}) << "the job file is gone";
    }
  }
}

}  // namespace
}  // namespace orl::platform
