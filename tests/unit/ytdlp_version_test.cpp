#include "jobs/ytdlp_version.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "jobs/bounded_buffer.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::jobs {
namespace {

namespace pn = orl::pathnames;

TEST(BoundedBuffer, KeepsWhatFitsAndReportsEveryByte) {
  boundedBuffer buffer(5);
  EXPECT_EQ(buffer.write(std::span<const char>("abc", 3)), 3u);
  EXPECT_FALSE(buffer.overflow());
  EXPECT_EQ(buffer.write(std::span<const char>("defg", 4)), 4u);
  EXPECT_EQ(buffer.text(), "abcde");
  EXPECT_TRUE(buffer.overflow());
  EXPECT_EQ(buffer.write(std::span<const char>("h", 1)), 1u);
  EXPECT_EQ(buffer.text(), "abcde");

  boundedBuffer exact(3);
  exact.write(std::span<const char>("xyz", 3));
  EXPECT_FALSE(exact.overflow());
  exact.write(std::span<const char>());
  EXPECT_FALSE(exact.overflow());
}

// A stand-in yt-dlp in the bin folder: the fake program, told through the
// environment (which childEnv passes on) what to print and how to end.
struct VersionFixture : ::testing::Test {
  test::TempDir tmp;
  core::Paths paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
  YtdlpVersion version{paths};
  std::string log = tmp / "runs.log";

  void SetUp() override {
    if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
    ASSERT_TRUE(platform::createDirectories(paths.binDir));
    std::filesystem::copy_file(pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME), paths.ytdlp);
    tell({{"ORL_FAKE_BROWSER_LOG", log}, {"ORL_FAKE_BROWSER_LIFETIME_MS", "0"}});
  }
  void TearDown() override {
    for (const char* name :
         {"ORL_FAKE_BROWSER_LOG", "ORL_FAKE_BROWSER_LIFETIME_MS", "ORL_FAKE_BROWSER_STDOUT",
          "ORL_FAKE_BROWSER_EXIT_CODE", "ORL_FAKE_BROWSER_FLOOD"}) {
      (void)platform::setEnv(name, "");
    }
  }
  void tell(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) ASSERT_TRUE(platform::setEnv(name, value));
  }
  int runs() {
    const std::string text = platform::readFile(log, 1 << 20).value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(VersionFixture, RunsOnceAndCachesTheTrimmedVersion) {
  tell({{"ORL_FAKE_BROWSER_STDOUT", "2026.10.26\n"}});
  EXPECT_EQ(version.ytdlpVersion(false), "2026.10.26");
  EXPECT_EQ(platform::readFile(log, 1024).value_or(""), "--ignore-config\t--version\n");
  tell({{"ORL_FAKE_BROWSER_STDOUT", "2027.01.01"}});
  EXPECT_EQ(version.ytdlpVersion(false), "2026.10.26");
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(version.ytdlpVersion(true), "2027.01.01");
  EXPECT_EQ(runs(), 2);
}

TEST_F(VersionFixture, AFailedRunKeepsTheEarlierValue) {
  tell({{"ORL_FAKE_BROWSER_STDOUT", "2026.10.26"}});
  ASSERT_EQ(version.ytdlpVersion(true), "2026.10.26");
  tell({{"ORL_FAKE_BROWSER_STDOUT", "broken"}, {"ORL_FAKE_BROWSER_EXIT_CODE", "2"}});
  EXPECT_EQ(version.ytdlpVersion(true), "2026.10.26");
  tell({{"ORL_FAKE_BROWSER_EXIT_CODE", "0"}, {"ORL_FAKE_BROWSER_FLOOD", "1025"}});
  EXPECT_EQ(version.ytdlpVersion(true), "2026.10.26");  // more than 1 KiB is no version
  EXPECT_EQ(runs(), 3);
}

// A yt-dlp whose --version never ends would hold every state request: the
// run ends at its limit, and a failed run is not started again by every
// poll, only once the wait is over or when forced (after an update).
TEST_F(VersionFixture, AHangingRunEndsAtItsLimitAndIsNotRetriedAtOnce) {
  using namespace std::chrono_literals;
  tell({{"ORL_FAKE_BROWSER_STDOUT", "2026.10.26"}, {"ORL_FAKE_BROWSER_LIFETIME_MS", ""}});
  YtdlpVersion waiting{paths, {.runLimit = 2s, .retryAfter = 1h}};
  EXPECT_EQ(waiting.ytdlpVersion(false), "");
  EXPECT_EQ(waiting.ytdlpVersion(false), "");
  EXPECT_EQ(runs(), 1);
  tell({{"ORL_FAKE_BROWSER_LIFETIME_MS", "0"}});
  EXPECT_EQ(waiting.ytdlpVersion(true), "2026.10.26");
  EXPECT_EQ(runs(), 2);

  YtdlpVersion retrying{paths, {.runLimit = 2s, .retryAfter = 0ms}};
  tell({{"ORL_FAKE_BROWSER_EXIT_CODE", "1"}});
  EXPECT_EQ(retrying.ytdlpVersion(false), "");
  tell({{"ORL_FAKE_BROWSER_EXIT_CODE", "0"}});
  EXPECT_EQ(retrying.ytdlpVersion(false), "2026.10.26");
  EXPECT_EQ(runs(), 4);
}

TEST_F(VersionFixture, NoToolGivesAnEmptyVersion) {
  ASSERT_TRUE(platform::removeFile(paths.ytdlp));
  EXPECT_EQ(version.ytdlpVersion(false), "");
}

}  // namespace
}  // namespace orl::jobs

#include "jobs/tool_run.h"

namespace orl::jobs {
namespace {

// runTool with a time limit, on the stand-in program.
TEST(RunTool, LimitEndsTheProcessOnlyWhenItPasses) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  const std::string tool = pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME);
  auto env = platform::environmentList();
  env.push_back("ORL_FAKE_BROWSER_STDOUT=started");  // then it lives until killed

  // Long enough for a slow machine (or Wine) to start it and see it print.
  const auto hung = runTool(tool, {}, env, 64, 64, std::chrono::seconds(5));
  EXPECT_TRUE(hung.started);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_NE(hung.exitCode, 0);
  EXPECT_EQ(hung.output.text(), "started");

  env.push_back("ORL_FAKE_BROWSER_LIFETIME_MS=0");
  const auto quick = runTool(tool, {}, env, 64, 64, std::chrono::seconds(60));
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 0);
}

}  // namespace
}  // namespace orl::jobs
