/*
 * Checks that stored preferences fall back to their defaults when the file is missing or holds
 * values of the wrong kind, and that changes reach the next object that loads the file. The
 * fixture resolves the paths inside a temporary folder, so the user's own preferences stay
 * untouched. In both tests load() comes before any reading or changing.
 */
#include "core/preferences.h"

#include <chrono>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/files.h"
#include "support/test_support.h"

namespace orl::core {
namespace {

using std::chrono::system_clock;

struct PreferencesTest : ::testing::Test {
  test::TempDir tmp;
  Paths paths = resolvePaths(tmp / "local", tmp / "roaming", "icon");
};

TEST_F(PreferencesTest, AFileThatIsMissingOrNotOursGivesTheDefaults) {
  for (const char* text :
       {"", "not json", "[]", R"({"keepTestedYtdlp":"yes","ytdlpCheckedAt":-5,"keepHistory":0})",
        R"({"ytdlpCheckedAt":"2026-12-18"})"}) {
    // The empty text stands for a missing file. It has to be the first case, because the later
    // ones leave a file behind.
    if (*text) {
      ASSERT_TRUE(platform::createDirectories(paths.appDir));
      ASSERT_TRUE(platform::writeFile(paths.preferencesFile, text));
    }
    Preferences preferences(paths);
    preferences.load();
    // Values of the wrong type are not converted: "yes" does not count as true, nor 0 as false,
    // and a negative time counts as no time.
    EXPECT_FALSE(preferences.keepTestedYtdlp()) << text;
    EXPECT_FALSE(preferences.ytdlpCheckedAt()) << text;
    EXPECT_TRUE(preferences.keepHistory()) << text;
  }
}

TEST_F(PreferencesTest, ChangesAreKeptForTheNextStartInAFileOnlyTheUserReads) {
  const auto checked = system_clock::time_point(std::chrono::seconds(1797000000));
  {
    Preferences preferences(paths);
    preferences.load();
    ASSERT_TRUE(preferences.setKeepTestedYtdlp(true));
    ASSERT_TRUE(preferences.setYtdlpCheckedAt(checked));
    ASSERT_TRUE(preferences.setKeepHistory(false));
  }
  Preferences next(paths);
  next.load();
  EXPECT_TRUE(next.keepTestedYtdlp());
  EXPECT_EQ(next.ytdlpCheckedAt(), checked);
  EXPECT_FALSE(next.keepHistory());
  EXPECT_EQ(platform::readFile(paths.preferencesFile, 1024).value_or(""),
            R"({"keepTestedYtdlp":true,"keepHistory":false,"ytdlpCheckedAt":1797000000})");
#ifndef _WIN32
  // The exact mode is compared, so a bit for the group or for others fails the test.
  struct stat info {};
  ASSERT_EQ(::stat(paths.preferencesFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

}  // namespace
}  // namespace orl::core
