// A setup cut short leaves its staging folder and part files; the next
// start removes them and nothing else, and puts back the previous tools a
// failed swap could not.

#include "setup/setup_leftovers.h"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/replace_many.h"
#include "setup/replace_one.h"
#include "setup/setup_state.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

TEST(SetupLeftoversTest, StagingAndPartFilesGoTheBackupAndEverythingElseStay) {
  test::TempDir dir;
  const auto paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
  ASSERT_TRUE(platform::createDirectories(pn::join({paths.binDir, ".orl-setup-x1", "deep"})));
  ASSERT_TRUE(platform::createDirectories(pn::join(paths.binDir, ".orl-update-backup-y2")));
  for (const std::string& file :
       {pn::join({paths.binDir, ".orl-setup-x1", "yt-dlp.exe"}),
        pn::join(paths.binDir, ".orl-download-a.part"), pn::join(paths.appDir, ".orl-app-b.part"),
        pn::join(paths.binDir, ".orl-update-backup-y2/0"), pn::join(paths.binDir, "yt-dlp.exe"),
        pn::join(paths.appDir, "settings.part"), pn::join(paths.appDir, "installed.flag")}) {
    ASSERT_TRUE(platform::writeFile(file, "x"));
  }
  removeSetupLeftovers(paths);
  EXPECT_EQ(sorted(platform::folderEntries(paths.binDir)),
            (std::vector<std::string>{".orl-update-backup-y2", "yt-dlp.exe"}));
  EXPECT_EQ(sorted(platform::folderEntries(paths.appDir)),
            (std::vector<std::string>{"bin", "installed.flag", "settings.part"}));
}

// The previous copy that a replacement could not put back stays while a
// tool is missing, and goes once every tool is in place again.
TEST(SetupLeftoversTest, APreviousCopyGoesOnlyOnceEveryToolIsBack) {
  test::TempDir dir;
  const auto paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
  ASSERT_TRUE(platform::createDirectories(paths.binDir));
  const std::string previous = pn::join(paths.binDir, ".orl-previous-abc");
  ASSERT_TRUE(platform::writeFile(previous, "old yt-dlp"));
  ASSERT_TRUE(platform::writeFile(paths.ffmpeg, "ffmpeg"));
  ASSERT_TRUE(platform::writeFile(paths.ffprobe, "ffprobe"));
  ASSERT_TRUE(platform::writeFile(paths.deno, "deno"));
  removeSetupLeftovers(paths);
  EXPECT_TRUE(platform::pathExists(previous)) << "yt-dlp is missing: it may be the only copy";

  ASSERT_TRUE(platform::writeFile(paths.ytdlp, "yt-dlp"));
  removeSetupLeftovers(paths);
  EXPECT_FALSE(platform::pathExists(previous));
  EXPECT_TRUE(toolsPresent(paths));
}

// A swap whose rollback failed leaves a mix of old and new tools: the start
// takes the marker away while it cannot put the old ones back, and puts
// them back and removes the backup folder once it can.
TEST(SetupLeftoversTest, AStartPutsBackThePreviousToolsAFailedSwapKept) {
  test::TempDir dir;
  const auto paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
  const std::string staging = pn::join(paths.binDir, ".orl-setup-x1");
  ASSERT_TRUE(platform::createDirectories(staging));
  std::map<std::string, std::string> stagedToFinal;
  for (const std::string& final : {paths.ytdlp, paths.ffmpeg, paths.ffprobe, paths.setupMarker}) {
    ASSERT_TRUE(platform::writeFile(final, "old " + pn::baseName(final)));
    const std::string staged = pn::join(staging, pn::baseName(final));
    ASSERT_TRUE(platform::writeFile(staged, "new"));
    stagedToFinal[staged] = final;
  }
  // The real replacement behind a stand-in that fails the numbered calls.
  struct Restorer {
    ReplaceKeepingBackupFunction saved = replaceKeepingBackupReference();
    ~Restorer() { replaceKeepingBackupReference() = saved; }
  } restorer;
  const ReplaceKeepingBackupFunction original = restorer.saved;
  int calls = 0;
  std::set<int> failing = {3, 4};  // the marker's move, then putting ffprobe back
  replaceKeepingBackupReference() = [&](const std::string& source, const std::string& target,
                                        const std::string& backup) -> Result<void> {
    if (failing.contains(++calls)) return fail("disk full");
    return original(source, target, backup);
  };
  const auto swapped = replaceFiles(paths.appDir, stagedToFinal);
  ASSERT_FALSE(swapped);
  ASSERT_FALSE(swapped.error().restored);
  const std::string folder = swapped.error().backupFolder;
  EXPECT_EQ(pn::parent(folder), dir / "local");
  EXPECT_EQ(platform::readFile(paths.ffprobe, 64).value_or(""), "new");

  // Still failing: the folder stays, and without the marker setup is due.
  failing = {6};
  removeSetupLeftovers(paths);
  EXPECT_TRUE(platform::pathExists(pn::join(folder, "1")));
  EXPECT_FALSE(platform::pathExists(paths.setupMarker));
  EXPECT_FALSE(platform::pathExists(staging));

  removeSetupLeftovers(paths);
  EXPECT_EQ(calls, 7);
  for (const std::string& tool : {paths.ytdlp, paths.ffmpeg, paths.ffprobe}) {
    EXPECT_EQ(platform::readFile(tool, 64).value_or(""), "old " + pn::baseName(tool));
  }
  EXPECT_FALSE(platform::pathExists(folder));
}

}  // namespace
}  // namespace orl::setup
