// Removing launchers on the real file system: whatever the shortcut log
// names, only the given names inside the known shortcut folders go.

#include "setup/shortcut_removal.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

TEST(ShortcutRemovalTest, TheLogCannotReachOutsideTheKnownFolders) {
  test::TempDir dir;
  test::EnvOverride env;
  env.pointShortcutFoldersInto(dir.path());
  const auto known = platform::shortcutFolders();
  ASSERT_EQ(known.size(), 2u);
  const std::string ext(platform::shortcutExtension());
  for (const auto& folder : known) ASSERT_TRUE(platform::createDirectories(folder));
  ASSERT_TRUE(platform::createDirectories(dir / "elsewhere"));

  const std::vector<std::string> gone = {pn::join(known[0], "Orlinde" + ext),
                                         pn::join(known[1], "Orlinde" + ext),
                                         pn::join(known[0], "Orlinde Downloader" + ext)};
  const std::string upper = pn::join(known[1], "ORLINDE" + ext);
  const std::vector<std::string> kept = {dir / ("elsewhere/Orlinde" + ext),
                                         dir / "elsewhere/notes.txt",
                                         pn::join(known[0], "Report" + ext)};
  for (const auto& f : gone) ASSERT_TRUE(platform::writeFile(f, "x"));
  for (const auto& f : kept) ASSERT_TRUE(platform::writeFile(f, "keep"));

  std::string log = "\xEF\xBB\xBF";
  for (const auto& f : kept) log += f + "\r\n";
  log += "\r\n" + gone[1] + "\r\n";
  const std::string logPath = dir / "shortcuts.txt";
  ASSERT_TRUE(platform::writeFile(logPath, log));

  removeShortcutsNamed(logPath, {"Orlinde", "Orlinde Downloader"});
  for (const auto& f : gone) EXPECT_FALSE(platform::pathExists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(platform::pathExists(f)) << f;

  // A logged launcher named in other letter case inside a known folder
  // goes too.
  ASSERT_TRUE(platform::writeFile(upper, "x"));
  ASSERT_TRUE(platform::writeFile(logPath, upper + "\n"));
  removeShortcutsNamed(logPath, {"Orlinde"});
  EXPECT_FALSE(platform::pathExists(upper));
  // A missing log is no error.
  removeShortcutsNamed(dir / "missing.txt", {"Orlinde"});
}

}  // namespace
}  // namespace orl::setup
