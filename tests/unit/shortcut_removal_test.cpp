// Removing launchers on the real file system: whatever the shortcut log
// names, only the given names inside the known shortcut folders go.

#include "setup/shortcut_removal.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"
#include "unit/folder_link.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

// The known shortcut folders inside a temporary folder of the test's own.
class ShortcutRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.pointShortcutFoldersInto(dir.path());
    known = platform::shortcutFolders();
    ASSERT_EQ(known.size(), 2u);
  }
  void makeKnownFolders() {
    for (const auto& folder : known) ASSERT_TRUE(platform::createDirectories(folder));
  }

  test::TempDir dir;
  test::FolderLinks links;  // after dir: removed before it
  test::EnvOverride env;
  std::vector<std::string> known;
  const std::string ext{platform::shortcutExtension()};
};

TEST_F(ShortcutRemovalTest, TheLogCannotReachOutsideTheKnownFolders) {
  ASSERT_NO_FATAL_FAILURE(makeKnownFolders());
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

// What a logged path names is what its cleaned text names: a ".." after a
// link does not step out of the known folder, and a launcher reached
// through a link below a known folder is not deleted. One in a real
// subfolder is.
TEST_F(ShortcutRemovalTest, NothingIsDeletedThroughALink) {
  ASSERT_NO_FATAL_FAILURE(makeKnownFolders());
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_TRUE(platform::createDirectories(pn::join(elsewhere, "deep")));
  const std::vector<std::string> kept = {pn::join(elsewhere, "Orlinde" + ext),
                                         pn::join({elsewhere, "deep", "Orlinde" + ext})};
  for (const auto& f : kept) ASSERT_TRUE(platform::writeFile(f, "keep"));
  auto linked = links.make(pn::join(elsewhere, "deep"), pn::join(known[0], "link"));
  if (!linked) GTEST_SKIP() << linked.error().message;
  const std::string inSubfolder = pn::join({known[1], "Orlinde", "Orlinde" + ext});
  ASSERT_TRUE(platform::createDirectories(pn::parent(inSubfolder)));
  ASSERT_TRUE(platform::writeFile(inSubfolder, "x"));

  const std::string sep(1, pn::separator(pn::native()));
  const std::string logPath = dir / "shortcuts.txt";
  ASSERT_TRUE(platform::writeFile(logPath, known[0] + sep + "link" + sep + ".." + sep + "Orlinde" +
                                               ext + "\n" + known[0] + sep + "link" + sep +
                                               "Orlinde" + ext + "\n" + inSubfolder + "\n"));
  removeShortcutsNamed(logPath, {"Orlinde"});
  for (const auto& f : kept) EXPECT_EQ(platform::readFile(f, 100).value_or(""), "keep") << f;
  EXPECT_FALSE(platform::pathExists(inSubfolder));
}

// A known folder that is itself a link of the user's (a desktop folder kept
// elsewhere) is where the launcher was saved, and where it is removed.
TEST_F(ShortcutRemovalTest, AKnownFolderThatIsALinkStillHasItsShortcutRemoved) {
  const std::string realDesktop = dir / "real-desktop";
  ASSERT_TRUE(platform::createDirectories(realDesktop));
  ASSERT_TRUE(platform::createDirectories(pn::parent(known[0])));
  auto linked = links.make(realDesktop, known[0]);
  if (!linked) GTEST_SKIP() << linked.error().message;
  const std::string shortcut = pn::join(realDesktop, "Orlinde" + ext);
  ASSERT_TRUE(platform::writeFile(shortcut, "x"));
  removeShortcutsNamed(dir / "no-log.txt", {"Orlinde"});
  EXPECT_FALSE(platform::pathExists(shortcut));
}

}  // namespace
}  // namespace orl::setup
