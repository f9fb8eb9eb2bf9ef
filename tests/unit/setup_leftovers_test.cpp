// A setup cut short leaves its staging folder and part files; the next
// start removes them and nothing else.

#include "setup/setup_leftovers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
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

}  // namespace
}  // namespace orl::setup
