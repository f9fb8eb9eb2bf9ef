#include "app/window.h"

#include <map>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/pathnames.h"

namespace orl::app {
namespace {

TEST(WindowArguments, AreTheEightInOrder) {
  EXPECT_EQ(windowArguments("http://127.0.0.1:47653/", "/tmp/Orlinde-WebProfile"),
            (std::vector<std::string>{
                "--app=http://127.0.0.1:47653/", "--user-data-dir=/tmp/Orlinde-WebProfile",
                "--window-size=560,640", "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-sync", "--disable-background-mode"}));
}

TEST(WebProfileDir, LiesInTheTemporaryFolder) {
#ifdef _WIN32
  EXPECT_EQ(webProfileDir("C:\\Temp"), "C:\\Temp\\Orlinde-WebProfile");
#else
  EXPECT_EQ(webProfileDir("/tmp"), "/tmp/Orlinde-WebProfile");
#endif
}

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
