#include "tools/tool_version.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::tools {
namespace {

namespace pn = orl::pathnames;

// Stand-in tools in the bin folder: the fake program, told through the
// environment (which childEnv passes on) what to print and how to end.
struct VersionFixture : ::testing::Test {
  test::TempDir tmp;
  core::Paths paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
  YtdlpVersion version{paths};
  std::string log = tmp / "runs.log";
  int replacements = 0;

  void SetUp() override {
    if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
    ASSERT_TRUE(platform::createDirectories(paths.binDir));
    for (const std::string& tool : {paths.ytdlp, paths.deno, paths.ffmpeg}) install(tool);
    tell({{"ORL_FAKE_BROWSER_LOG", log}, {"ORL_FAKE_BROWSER_LIFETIME_MS", "0"}});
  }
  void TearDown() override {
    for (const char* name :
         {"ORL_FAKE_BROWSER_LOG", "ORL_FAKE_BROWSER_LIFETIME_MS", "ORL_FAKE_BROWSER_STDOUT",
          "ORL_FAKE_BROWSER_EXIT_CODE", "ORL_FAKE_BROWSER_FLOOD"}) {
      (void)platform::setEnv(name, "");
    }
  }
  // Puts a new copy in the tool's place as setup does, by a rename; a few
  // bytes more than the last one, so even a clock that has not moved on
  // cannot make it look like the file it replaces.
  void install(const std::string& tool) {
    auto program = platform::readFile(pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME), 1 << 28);
    ASSERT_TRUE(program);
    const std::string staged = tmp / "staged";
    ASSERT_TRUE(platform::writeFile(staged, *program + std::string(++replacements, '\0'), 0755));
    ASSERT_TRUE(platform::replaceFile(staged, tool));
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

// What each tool prints, and the version About shows for it.
TEST_F(VersionFixture, EachToolsOutputGivesItsVersionOrNone) {
  const std::string gyan =
      "ffmpeg version 9.0.2-essentials_build-www.gyan.dev Copyright (c) 2000-2026 the FFmpeg "
      "developers\r\nbuilt with gcc 15.2.0 (Rev8, Built by MSYS2 project)\r\n";
  const std::string deno =
      "deno 2.9.5 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.2.1\ntypescript 5.9.2\n";
  struct Case {
    const char* what;
    std::string core::Paths::*tool;
    std::string output;
    int flood;  // bytes of "x" after the output
    std::string version;
  };
  const Case cases[] = {
      {"yt-dlp", &core::Paths::ytdlp, " 2026.10.26\r\n", 0, "2026.10.26"},
      {"deno", &core::Paths::deno, deno, 0, "2.9.5"},
      {"deno on Windows", &core::Paths::deno,
       "deno 2.9.5 (stable, release, x86_64-pc-windows-msvc)\r\nv8 14.2.1\r\n", 0, "2.9.5"},
      {"deno, more than 1 KiB", &core::Paths::deno, deno, 1024, ""},
      {"deno, another program's words", &core::Paths::deno, "Usage: deno [OPTIONS]\n", 0, ""},
      {"deno, its name alone", &core::Paths::deno, "deno\n", 0, ""},
      {"deno, nothing", &core::Paths::deno, "", 0, ""},
      {"ffmpeg for Windows and its configuration", &core::Paths::ffmpeg, gyan, 4000,
       "9.0.2-essentials_build-www.gyan.dev"},
      {"ffmpeg of Debian", &core::Paths::ffmpeg,
       "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n", 0,
       "5.1.9-0+deb12u1"},
      {"ffprobe's words", &core::Paths::ffmpeg, "ffprobe version 9.0.2\n", 0, ""},
      {"ffmpeg, garbage", &core::Paths::ffmpeg,
       "\x7f"
       "ELF\x01\x02",
       0, ""},
      {"ffmpeg, more than 16 KiB", &core::Paths::ffmpeg, gyan, 16 * 1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tell({{"ORL_FAKE_BROWSER_STDOUT", c.output},
          {"ORL_FAKE_BROWSER_FLOOD", std::to_string(c.flood)}});
    if (c.tool == &core::Paths::deno) {
      EXPECT_EQ(DenoVersion(paths).version(false), c.version);
    } else if (c.tool == &core::Paths::ffmpeg) {
      EXPECT_EQ(FfmpegVersion(paths).version(false), c.version);
    } else {
      EXPECT_EQ(YtdlpVersion(paths).ytdlpVersion(false), c.version);
    }
  }
  // Each was asked in its own words.
  const std::string asked = platform::readFile(log, 1 << 20).value_or("");
  EXPECT_TRUE(asked.starts_with("--ignore-config\t--version\n--version\n")) << asked;
  EXPECT_TRUE(asked.ends_with("\n-version\n")) << asked;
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

// The JavaScript runtime may be deleted by hand and put back by Repair:
// a missing file reads as no version without a run, and a file put in
// place is read at the next call, whatever was cached or failed before.
TEST_F(VersionFixture, AMissingOrReplacedToolIsReadAgainWithoutWaiting) {
  using namespace std::chrono_literals;
  DenoVersion deno{paths, {.runLimit = 10s, .retryAfter = 1h}};
  ASSERT_TRUE(platform::removeFile(paths.deno));
  EXPECT_EQ(deno.version(false), "");
  EXPECT_EQ(runs(), 0);

  tell({{"ORL_FAKE_BROWSER_STDOUT", "deno 2.9.5 (stable, release, x86_64-unknown-linux-gnu)"}});
  install(paths.deno);
  EXPECT_EQ(deno.version(false), "2.9.5");
  tell({{"ORL_FAKE_BROWSER_STDOUT", "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"}});
  EXPECT_EQ(deno.version(false), "2.9.5");  // the same file
  EXPECT_EQ(runs(), 1);
  install(paths.deno);
  EXPECT_EQ(deno.version(false), "2.9.6");

  ASSERT_TRUE(platform::removeFile(paths.deno));
  EXPECT_EQ(deno.version(false), "");
  tell({{"ORL_FAKE_BROWSER_EXIT_CODE", "1"}});
  install(paths.deno);
  EXPECT_EQ(deno.version(false), "");
  EXPECT_EQ(deno.version(false), "");  // a failure waits while the file stays
  EXPECT_EQ(runs(), 3);
  tell({{"ORL_FAKE_BROWSER_EXIT_CODE", "0"}});
  install(paths.deno);
  EXPECT_EQ(deno.version(false), "2.9.6");
  EXPECT_EQ(runs(), 4);
}

}  // namespace
}  // namespace orl::tools
