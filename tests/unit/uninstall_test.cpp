// The uninstall's own rules: which application folder may be handed over,
// the once-per-process flag, and what it removes and leaves.

#include "setup/uninstall.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/desktop_integration.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

TEST(UninstallFolderTest, OnlyAFolderNamedExactlyOrlindeWithoutLinksOnTheWay) {
  test::TempDir dir;
  for (const char* name : {"Orlinde", "orlinde", "Orlinde2", "Other"}) {
    ASSERT_TRUE(platform::createDirectories(dir / name));
  }
  EXPECT_TRUE(checkAppFolderForUninstall(dir / "Orlinde"));
  for (const char* name : {"orlinde", "Orlinde2", "Other"}) {
    const auto refused = checkAppFolderForUninstall(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, kUnexpectedAppFolder);
  }

  // The folder itself a link, or a link above it.
  ASSERT_TRUE(platform::createDirectories(dir / "real/Orlinde"));
  if (!platform::createSymlink(dir / "real", dir / "linked", true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(platform::createDirectories(dir / "top"));
  ASSERT_TRUE(platform::createSymlink(dir / "real/Orlinde", dir / "top/Orlinde", true));
  EXPECT_FALSE(checkAppFolderForUninstall(dir / "linked/Orlinde"));
  EXPECT_FALSE(checkAppFolderForUninstall(dir / "top/Orlinde"));
}

TEST(UninstallTest, RunsOnceRemovesTheShortcutsAndKeepsTheAppFolder) {
  test::TempDir dir;
  test::EnvOverride env;
  env.pointShortcutFoldersInto(dir.path());
  const auto folders = platform::shortcutFolders();
  const std::string ext(platform::shortcutExtension());
  const std::string appDir = dir / "Orlinde";
  ASSERT_TRUE(platform::createDirectories(appDir));
  for (const auto& f : folders) ASSERT_TRUE(platform::createDirectories(f));
  const std::vector<std::string> shortcuts = {
      pn::join(folders.front(), "Orlinde" + ext), pn::join(folders.back(), "Orlinde" + ext),
      pn::join(folders.front(), "Orlinde Downloader" + ext)};
  for (const auto& f : shortcuts) ASSERT_TRUE(platform::writeFile(f, "x"));
  const std::vector<std::string> kept = {pn::join(appDir, "settings.json"),
                                         pn::join(appDir, "app-1-2.ico"), shortcutLogPath(appDir)};
  for (const auto& f : kept) ASSERT_TRUE(platform::writeFile(f, "keep"));

  std::atomic<bool> uninstalling{false};
  int cancels = 0;
  auto cancel = [&] { ++cancels; };

  // A folder it may not hand over: flag cleared, nothing cancelled or removed.
  EXPECT_EQ(uninstall(uninstalling, dir / "orlinde", cancel), UninstallOutcome::unexpectedFolder);
  EXPECT_FALSE(uninstalling.load());
  EXPECT_EQ(cancels, 0);
  for (const auto& f : shortcuts) EXPECT_TRUE(platform::pathExists(f)) << f;

  EXPECT_EQ(uninstall(uninstalling, appDir, cancel), UninstallOutcome::carriedOut);
  EXPECT_TRUE(uninstalling.load());
  EXPECT_EQ(cancels, 1);
  for (const auto& f : shortcuts) EXPECT_FALSE(platform::pathExists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(platform::pathExists(f)) << f;

  EXPECT_EQ(uninstall(uninstalling, appDir, cancel), UninstallOutcome::alreadyRunning);
  EXPECT_EQ(cancels, 1);
}

TEST(UninstallTest, TheFarewellOpensTheFolderBeforeQuitting) {
  test::TempDir dir;
  test::EnvOverride env;
  const std::string log = dir / "opened.log";
  env.putStandInOnPath(dir / "bin",
                       pn::native() == pn::Flavour::windows ? "explorer.exe" : "xdg-open", log);

  bool openedFirst = false;
  finishUninstall(dir / "Orlinde",
                  [&] {
                    // The stand-in's whole line, not just its file, which it
                    // makes before writing.
                    openedFirst = test::waitFor(
                        [&] { return platform::readFile(log, 4096).value_or("").ends_with("\n"); });
                  },
                  {.beforeFileManager = std::chrono::milliseconds(0),
                   .beforeQuit = std::chrono::milliseconds(0)});
  EXPECT_TRUE(openedFirst);
  EXPECT_EQ(platform::readFile(log, 4096).value_or(""), dir / "Orlinde" + "\n");
}

}  // namespace
}  // namespace orl::setup
