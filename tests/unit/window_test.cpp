#include "app/window.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::app {
namespace {

TEST(WindowArguments, AreTheEightInOrder) {
  EXPECT_EQ(windowArguments("http://127.0.0.1:47653/", "/tmp/Orlinde-WebProfile"),
            (std::vector<std::string>{
                "--app=http://127.0.0.1:47653/", "--user-data-dir=/tmp/Orlinde-WebProfile",
                "--window-size=560,640", "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-sync", "--disable-background-mode"}));
}

TEST(WebProfileDir, LiesInTheGivenFolder) {
#ifdef _WIN32
  EXPECT_EQ(webProfileDir("C:\\Temp"), "C:\\Temp\\Orlinde-WebProfile");
#else
  EXPECT_EQ(webProfileDir("/run/user/1000"), "/run/user/1000/Orlinde-WebProfile");
#endif
}

namespace fs = std::filesystem;

void writeFiles(const std::string& folder, std::initializer_list<const char*> names) {
  fs::create_directories(folder);
  for (const char* name : names) std::ofstream(pathnames::join(folder, name)) << "cached";
}

TEST(PrepareWebProfile, ClearsTheFaviconCacheOnly) {
  test::TempDir base;
  const std::string profile = webProfileDir(base.path());
  writeFiles(pathnames::join(profile, "Default"), {"Favicons", "Favicons-journal", "Preferences"});
#ifndef _WIN32
  fs::permissions(profile, fs::perms::owner_all);
#endif
  ASSERT_EQ(prepareWebProfile(base.path()), profile);
  EXPECT_FALSE(fs::exists(base / "Orlinde-WebProfile/Default/Favicons"));
  EXPECT_FALSE(fs::exists(base / "Orlinde-WebProfile/Default/Favicons-journal"));
  EXPECT_TRUE(fs::exists(base / "Orlinde-WebProfile/Default/Preferences"));
  EXPECT_FALSE(prepareWebProfile(""));
}

#ifndef _WIN32

fs::perms modeOf(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(PrepareWebProfile, MakesTheFolderAndMissingParentsForTheUserAlone) {
  test::TempDir dir;
  const std::string base = dir / "cache/nested";
  auto profile = prepareWebProfile(base);
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(*profile, base + "/Orlinde-WebProfile");
  for (const std::string& made : {dir / "cache", base, *profile}) {
    EXPECT_EQ(modeOf(made), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(prepareWebProfile(base), *profile) << "a folder of our own is taken again";
}

TEST(PrepareWebProfile, RefusesAFolderThatIsNotTheUsersOwn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& profile, const std::string& elsewhere)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a private folder",
       [](const std::string& profile, const std::string& elsewhere) {
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, profile);
       }},
      {"a dangling link",
       [](const std::string& profile, const std::string& elsewhere) {
         fs::create_directory_symlink(elsewhere + "/missing", profile);
       }},
      {"a folder others can read",
       [](const std::string& profile, const std::string&) {
         fs::create_directory(profile);
         fs::permissions(profile, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
       }},
      {"a folder its group can write",
       [](const std::string& profile, const std::string&) {
         fs::create_directory(profile);
         fs::permissions(profile, fs::perms::owner_all | fs::perms::group_write);
       }},
      {"a file", [](const std::string& profile,
                    const std::string&) { std::ofstream(profile) << "not a folder"; }},
  };
  for (const auto& c : cases) {
    test::TempDir base, elsewhere;
    const std::string profile = webProfileDir(base.path());
    c.plant(profile, elsewhere.path());
    EXPECT_FALSE(prepareWebProfile(base.path())) << c.what;
  }
}

TEST(PrepareWebProfile, RefusesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  test::TempDir base;
  const std::string profile = webProfileDir(base.path());
  fs::create_directory(profile);
  fs::permissions(profile, fs::perms::owner_all);
  ASSERT_EQ(::chown(profile.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(prepareWebProfile(base.path()));
}

// A "Default" planted as a link would turn the clean-up into deleting files
// called Favicons wherever the link points.
TEST(PrepareWebProfile, FaviconCleanupDoesNotFollowALink) {
  test::TempDir base, target;
  writeFiles(target.path(), {"Favicons", "Favicons-journal"});
  const std::string profile = webProfileDir(base.path());
  fs::create_directory(profile);
  fs::permissions(profile, fs::perms::owner_all);
  fs::create_directory_symlink(target.path(), profile + "/Default");
  EXPECT_TRUE(prepareWebProfile(base.path()));
  EXPECT_TRUE(fs::exists(target / "Favicons"));
  EXPECT_TRUE(fs::exists(target / "Favicons-journal"));
}

#endif

TEST(WindowsBrowserCandidates, EveryEdgeBeforeAnyChromeBeforeAnyBrave) {
  EXPECT_EQ(
      windowsBrowserCandidates("C:\\PF86", "C:\\PF", "C:\\Users\\u\\AppData\\Local"),
      (std::vector<std::string>{
          "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
          "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",
          "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
          "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
          "C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
          "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
          "C:\\PF86\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
          "C:\\PF\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
          "C:\\Users\\u\\AppData\\Local\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      }));
}

TEST(WindowsBrowserCandidates, EmptyRootsAreSkippedAndRepeatsKept) {
  EXPECT_TRUE(windowsBrowserCandidates("", "", "").empty());
  EXPECT_EQ(
      windowsBrowserCandidates("", "C:\\P", "C:\\P"),
      (std::vector<std::string>{"C:\\P\\Microsoft\\Edge\\Application\\msedge.exe",
                                "C:\\P\\Microsoft\\Edge\\Application\\msedge.exe",
                                "C:\\P\\Google\\Chrome\\Application\\chrome.exe",
                                "C:\\P\\Google\\Chrome\\Application\\chrome.exe",
                                "C:\\P\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                                "C:\\P\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"}));
}

TEST(PosixBrowserCandidates, FollowTheSameOrderOnPath) {
  const std::map<std::string, std::string> installed = {
      {"chromium", "/usr/bin/chromium"}, {"google-chrome", "/opt/bin/google-chrome"}};
  auto find = [&](const std::string& name) {
    auto it = installed.find(name);
    return it == installed.end() ? std::string() : it->second;
  };
  EXPECT_EQ(posixBrowserCandidates(find),
            (std::vector<std::string>{"/opt/bin/google-chrome", "/usr/bin/chromium"}));
}

TEST(WindowSuffix, OnlyAnExactFirstArgument) {
  EXPECT_EQ(windowSuffix({"--uninstall"}), "?uninstall=1");
  EXPECT_EQ(windowSuffix({"--uninstall", "x"}), "?uninstall=1");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--Uninstall"}, {"--uninstall=1"}, {"--uninstall "}, {"x", "--uninstall"}}) {
    EXPECT_EQ(windowSuffix(args), "");
  }
}

}  // namespace
}  // namespace orl::app

#include <cstdio>

#include "core/run_state.h"
#include "support/test_support.h"

namespace orl::app {
namespace {

// The forked child ends the window the parent started, so this needs the
// fork-based death test, which only POSIX has.
#ifndef _WIN32
TEST(QuitAppDeathTest, CancelsJobsEndsTheWindowAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto browser = platform::startProcess(pathnames::join(test::helperDir(), ORL_FAKE_BROWSER_NAME),
                                        {}, {.ownProcessGroup = true});
  ASSERT_TRUE(browser);
  core::RunState state;
  state.windowPid = browser->pid();
  EXPECT_EXIT(quitApp(state, [] { std::fputs("jobs cancelled\n", stderr); }),
              ::testing::ExitedWithCode(0), "jobs cancelled");
  const bool ended = test::waitFor([&] { return !platform::processAlive(browser->pid()); });
  if (!ended) platform::killTree(browser->pid());
  EXPECT_TRUE(ended);
}
#endif

TEST(QuitAppDeathTest, WithoutWindowStillExitsZero) {
  core::RunState state;
  EXPECT_EXIT(quitApp(state, nullptr), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orl::app
