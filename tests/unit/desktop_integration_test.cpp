// Making the program look installed, on the real file system: the icon
// rotation, the shortcuts (Linux launchers; on Windows PowerShell, replaced
// here by a stand-in on PATH because Wine has none), the uninstall entry
// through the real reg.exe and the shell refresh.

#include "setup/desktop_integration.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/desktop_shell.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/desktop_integration_text.h"
#include "setup/hidden_command.h"
#include "setup/uninstall.h"
#include "support/result_checks.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

namespace orl::setup {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using orl::test::sortedEntries;

// A command replaced by the fake helper, which logs its arguments.
class StandInCommand {
 public:
  StandInCommand(const test::TempDir& dir, test::EnvOverride& env, const std::string& name)
      : log_(dir / "standin.log") {
    env.putStandInOnPath(dir / "standin-bin", name, log_);
  }
  std::string log() const { return platform::readFile(log_, 1 << 20).value_or(""); }
  const std::string& logPath() const { return log_; }

 private:
  std::string log_;
};

class DesktopIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.pointShortcutFoldersInto(dir.path());
    paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
    ASSERT_TRUE(platform::createDirectories(paths.appDir));
  }

  test::TempDir dir;
  test::EnvOverride env;
  core::Paths paths;
};

TEST_F(DesktopIntegrationTest, IconRotationKeepsOnlyTheNewestIcon) {
  const DesktopIcon icon{.ico = "ICO bytes", .png = "PNG bytes"};
  const std::string ext = kWindows ? ".ico" : ".png";
  for (const char* other : {"notes.txt", "application.log", "app-0-1.txt"}) {
    ASSERT_TRUE(platform::writeFile(pn::join(paths.appDir, other), "keep"));
  }
  ASSERT_TRUE(platform::writeFile(pn::join(paths.appDir, "app-deadbeef" + ext), "old"));
  CurrentIcon current(paths.iconFile);

  // Two runs in the same second write the same name.
  writeFreshIcon(current, paths.appDir, icon, 100);
  writeFreshIcon(current, paths.appDir, icon, 100);
  const std::string first = pn::join(paths.appDir, rotatedIconName(icon.ico, 100, ext));
  EXPECT_EQ(current.path(), first);
  EXPECT_EQ(platform::readFile(first, 100).value_or(""), kWindows ? "ICO bytes" : "PNG bytes");

  writeFreshIcon(current, paths.appDir, icon, 101);
  removeOlderIcons(current, paths.appDir);
  std::vector<std::string> expected = {"app-0-1.txt", "application.log", "notes.txt",
                                       rotatedIconName(icon.ico, 101, ext)};
  std::ranges::sort(expected);
  EXPECT_EQ(sortedEntries(paths.appDir), expected);

  // A write that fails still names the new icon; nothing else changes.
  ASSERT_TRUE(
      platform::createDirectories(pn::join(paths.appDir, rotatedIconName(icon.ico, 102, ext))));
  writeFreshIcon(current, paths.appDir, icon, 102);
  EXPECT_EQ(current.path(), pn::join(paths.appDir, rotatedIconName(icon.ico, 102, ext)));
}

#ifndef _WIN32
TEST_F(DesktopIntegrationTest, LinuxLaunchersGoToTheDesktopAndTheMenuAndAreLogged) {
  const auto folders = platform::shortcutFolders();
  ASSERT_EQ(folders.size(), 2u);
  const std::string desktop = pn::join(folders[0], "Orlinde.desktop");
  const std::string menu = pn::join(folders[1], "Orlinde.desktop");
  const std::string icon = pn::join(paths.appDir, "app-1-2.png");
  const std::string entry =
      desktopEntry({.executable = paths.installedExe, .appDir = paths.appDir, .icon = icon});

  // No desktop folder: only the menu gets one, and its folder is made.
  ASSERT_TRUE(createShortcuts(paths, icon));
  EXPECT_FALSE(platform::pathExists(desktop));
  EXPECT_EQ(platform::readFile(menu, 1 << 16).value_or(""), entry);
  EXPECT_EQ(platform::readFile(shortcutLogPath(paths.appDir), 4096).value_or(""), menu + "\n");

  // With one, both; the legacy launcher goes, a stranger's stays.
  ASSERT_TRUE(platform::createDirectories(folders[0]));
  const std::string legacy = pn::join(folders[0], "Orlinde Downloader.desktop");
  const std::string other = pn::join(folders[0], "Notes.desktop");
  ASSERT_TRUE(platform::writeFile(legacy, "old"));
  ASSERT_TRUE(platform::writeFile(other, "mine"));
  ASSERT_TRUE(createShortcuts(paths, icon));
  EXPECT_EQ(platform::readFile(desktop, 1 << 16).value_or(""), entry);
  EXPECT_EQ(fs::status(desktop).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(platform::pathExists(legacy));
  EXPECT_TRUE(platform::pathExists(other));
  EXPECT_EQ(platform::readFile(shortcutLogPath(paths.appDir), 4096).value_or(""),
            desktop + "\n" + menu + "\n");

  // A menu folder that cannot be made is a sentence naming the folder and
  // the system's reason, not the temporary file that failed.
  ASSERT_TRUE(platform::removeTree(folders[1]));
  ASSERT_TRUE(platform::writeFile(folders[1], "a file"));
  const auto failed = createShortcuts(paths, icon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "The menu entry could not be saved in " + folders[1] + " (not a directory).");
}

// The written launcher, started the way GLib desktops (GNOME's menus) start
// it, really runs the program for any folder the program may live in. GLib
// looks the Exec line's program up before expanding it, so a path that is
// itself the program was not found when it held a "%".
TEST_F(DesktopIntegrationTest, LaunchersStartTheProgramWhereverItLives) {
  const std::string gio = platform::findOnPath("gio");
  ASSERT_FALSE(gio.empty()) << "gio (libglib2.0-bin) is needed to launch the entries";
  const char* folders[] = {
      "with space",      "o'brien \"x\"", "cost$HOME $(id)", "back`tick`", "back\\slash \\$x",
      "100% sure %u %%", "ü 文",          "a=b; c&d|e>f",
  };
  const std::string menu = pn::join(platform::shortcutFolders().back(), "Orlinde.desktop");
  for (const std::string folder : folders) {
    SCOPED_TRACE(folder);
    paths.appDir = pn::join(dir / folder, "Orlinde");
    paths.installedExe = pn::join(paths.appDir, "orlinde");
    ASSERT_TRUE(platform::createDirectories(paths.appDir));
    fs::copy_file(pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME), paths.installedExe);
    const std::string log = dir / (folder + ".log");
    env.set("ORL_FAKE_BROWSER_LOG", log);
    env.set("ORL_FAKE_BROWSER_LIFETIME_MS", "0");
    ASSERT_TRUE(createShortcuts(paths, pn::join(paths.appDir, "app.png")));
    const auto run = runHiddenCommand(gio, {"launch", menu});
    ASSERT_TRUE(run.exitCode && *run.exitCode == 0) << run.output;
    // The stand-in logs its (no) arguments once it runs.
    EXPECT_TRUE(test::waitFor([&] { return platform::pathExists(log); }));
    EXPECT_EQ(platform::readFile(log, 4096).value_or(""), "\n");
  }
}

TEST_F(DesktopIntegrationTest, RefreshRunsUpdateDesktopDatabaseOnTheMenuFolder) {
  StandInCommand tool(dir, env, "update-desktop-database");
  refreshIcons();
  EXPECT_EQ(tool.log(), platform::shortcutFolders().back() + "\n");
}
#endif

#ifdef _WIN32
TEST_F(DesktopIntegrationTest, PowerShellGetsTheScriptAndItsFailureIsReported) {
  StandInCommand powershell(dir, env, "powershell.exe");
  // User folders with quote marks of every kind reach PowerShell byte for
  // byte, each mark doubled inside its literal.
  const std::pair<const char*, const char*> folders[] = {
      {"O'Brien", "O''Brien"},
      {"O\u2019Connor", "O\u2019\u2019Connor"},
      {"\u2018q\u201A\u201B", "\u2018\u2018q\u201A\u201A\u201B\u201B"},
      {"OneDrive - X [EU]", "OneDrive - X [EU]"},
  };
  const std::string icon = pn::join(paths.appDir, "app-1-2.ico");
  for (const auto& [folder, doubled] : folders) {
    SCOPED_TRACE(folder);
    (void)platform::removeFile(powershell.logPath());
    paths.appDir = dir / (std::string(folder) + "\\Orlinde");
    paths.installedExe = pn::join(paths.appDir, "Orlinde.exe");
    ASSERT_TRUE(createShortcuts(paths, icon));
    const std::string script = shortcutScript({.target = paths.installedExe,
                                               .workingDirectory = paths.appDir,
                                               .icon = icon,
                                               .log = shortcutLogPath(paths.appDir)});
    EXPECT_NE(script.find(std::string(doubled) + "\\Orlinde\\Orlinde.exe'"), std::string::npos);
    EXPECT_EQ(powershell.log(), "-NoProfile\t-Command\t" + script + "\n");
  }

  env.set("ORL_FAKE_BROWSER_EXIT_CODE", "3");
  env.set("ORL_FAKE_BROWSER_STDOUT", "  New-Object : no COM\r\n");
  const auto failed = createShortcuts(paths, icon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 3: New-Object : no COM");

  env.set("PATH", dir / "nowhere");
  const auto missing = createShortcuts(paths, icon);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.starts_with("exit status")) << missing.error().message;
}

TEST_F(DesktopIntegrationTest, UninstallEntryIsWrittenByRegAndDeletedAsATree) {
  platform::regDeleteTree(std::string(kUninstallSubkey));
  paths.appDir = dir / "With Spaces\\Orlinde";
  paths.installedExe = pn::join(paths.appDir, "Orlinde.exe");
  const std::string icon = pn::join(paths.appDir, "app-1-2.ico");
  registerUninstall(paths, icon);

  const auto query = runHiddenCommand("reg", {"query", std::string(kUninstallKey)});
  ASSERT_TRUE(query.exitCode && *query.exitCode == 0) << query.output;
  for (const auto& v : uninstallEntryValues(icon, paths.appDir, paths.installedExe)) {
    const std::string data = v.type == "REG_DWORD" ? "0x" + v.data : v.data;
    const std::string line = v.name + "    " + v.type + "    " + data;
    const auto at = query.output.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << query.output;
    EXPECT_TRUE(std::string_view("\r\n").contains(query.output[at + line.size()])) << line;
  }

  platform::regDeleteTree(std::string(kUninstallSubkey));
  const auto after = runHiddenCommand("reg", {"query", std::string(kUninstallKey)});
  EXPECT_TRUE(after.exitCode && *after.exitCode != 0) << after.output;
}

// A window registered for association changes counts the notifications.
int gAssociationChanges = 0;
constexpr UINT kChangeMessage = WM_APP + 7;
LRESULT CALLBACK countChanges(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kChangeMessage && (lParam & SHCNE_ASSOCCHANGED)) ++gAssociationChanges;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(DesktopIntegrationTest, RefreshTellsTheShellTwice) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = countChanges;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrlindeShellNotifyTest";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  PIDLIST_ABSOLUTE desktop = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
  SHChangeNotifyEntry entry{desktop, TRUE};
  const ULONG id = SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_InterruptLevel,
                                          SHCNE_ASSOCCHANGED, kChangeMessage, 1, &entry);
  ASSERT_NE(id, 0u);
  gAssociationChanges = 0;
  refreshIcons();
  MSG msg;
  (void)test::waitFor([&] {
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return gAssociationChanges >= 2;
  });
  SHChangeNotifyDeregister(id);
  CoTaskMemFree(desktop);
  DestroyWindow(window);
  EXPECT_EQ(gAssociationChanges, 2);
}
#endif

}  // namespace
}  // namespace orl::setup
