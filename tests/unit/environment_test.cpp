// Environment variables, the well-known folders and their fallbacks, and
// the working directory.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/case_folding.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::platform {
namespace {

using orl::test::TempDir;

// Sets variables for one test and puts the old values back afterwards.
class EnvOverride {
 public:
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) (void)setEnv(it->first, it->second);
  }
  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, getEnv(name));
    ASSERT_TRUE(setEnv(name, value));
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(PlatformEnvironmentTest, SetGetAndListVariables) {
  EnvOverride env;
  env.set("ORL_TEST_VARIABLE", "value with spaces ü");
  EXPECT_EQ(getEnv("ORL_TEST_VARIABLE"), "value with spaces ü");
  const auto list = environmentList();
  EXPECT_NE(std::find(list.begin(), list.end(), "ORL_TEST_VARIABLE=value with spaces ü"),
            list.end());
  env.set("ORL_TEST_VARIABLE", "");
  EXPECT_EQ(getEnv("ORL_TEST_VARIABLE"), "");
  EXPECT_EQ(getEnv("ORL_NEVER_SET_ANYWHERE"), "");
}

TEST(PlatformEnvironmentTest, CollapseKeepsTheLastValueOfEachName) {
  const std::vector<std::string> entries = {"PATH=/bin",  "=C:=C:\\x", "Home=h",
                                            "Path=/bin2", "X",         "home=H2"};
  EXPECT_EQ(collapseEnvironment(entries, true),
            (std::vector<std::string>{"Path=/bin2", "=C:=C:\\x", "home=H2", "X"}));
  EXPECT_EQ(collapseEnvironment(entries, false), entries);
  EXPECT_EQ(collapseEnvironment({"A=1", "A=2", "A="}, false), (std::vector<std::string>{"A="}));
}

TEST(PlatformEnvironmentTest, TempDirIsAnExistingFolderWithoutTrailingSeparator) {
  const std::string temp = tempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(pathnames::isAbsolute(temp)) << temp;
  EXPECT_EQ(temp, pathnames::clean(temp));
  auto info = statNoFollow(temp);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->exists);
}

#ifdef _WIN32

TEST(PlatformEnvironmentTest, WindowsFoldersFollowTheirVariables) {
  EnvOverride env;
  env.set("USERPROFILE", "C:\\Users\\tester");
  env.set("LOCALAPPDATA", "D:\\Local");
  env.set("APPDATA", "D:\\Roaming");
  EXPECT_EQ(homeDir(), "C:\\Users\\tester");
  EXPECT_EQ(localAppDataDir(), "D:\\Local");
  EXPECT_EQ(roamingAppDataDir(), "D:\\Roaming");
  EXPECT_EQ(downloadsDir(), "C:\\Users\\tester\\Downloads");

  env.set("LOCALAPPDATA", "");
  env.set("APPDATA", "");
  EXPECT_EQ(localAppDataDir(), "C:\\Users\\tester\\AppData\\Local");
  EXPECT_EQ(roamingAppDataDir(), "C:\\Users\\tester\\AppData\\Local");

  // Without USERPROFILE the profile folder comes from the shell.
  env.set("USERPROFILE", "");
  const std::string home = homeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(pathnames::isAbsolute(home)) << home;
  EXPECT_EQ(downloadsDir(), pathnames::join(home, "Downloads"));
  EXPECT_EQ(browserProfileBaseDir(), tempDir());
}

#else

TEST(PlatformEnvironmentTest, XdgFoldersAndTheirFallbacks) {
  TempDir dir;
  EnvOverride env;
  env.set("HOME", dir.path());
  env.set("XDG_DATA_HOME", "");
  env.set("XDG_CONFIG_HOME", "");
  env.set("TMPDIR", "");
  EXPECT_EQ(homeDir(), dir.path());
  EXPECT_EQ(localAppDataDir(), dir / ".local/share");
  EXPECT_EQ(roamingAppDataDir(), dir / ".config");
  EXPECT_EQ(downloadsDir(), dir / "Downloads");
  EXPECT_EQ(tempDir(), "/tmp");

  env.set("XDG_DATA_HOME", "/data/home/");
  env.set("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
  env.set("TMPDIR", "/var/tmp/");
  EXPECT_EQ(localAppDataDir(), "/data/home");
  EXPECT_EQ(roamingAppDataDir(), dir / ".config");
  EXPECT_EQ(tempDir(), "/var/tmp");
}

// /tmp is shared by every user, so the browser profile goes to a folder
// of the user's own.
TEST(PlatformEnvironmentTest, BrowserProfileBaseFromTheEnvironment) {
  TempDir dir;
  const std::string runtime = dir / "runtime";
  ASSERT_TRUE(createDirectories(runtime));
  // What su leaves behind: the variable naming another user's folder.
  const std::string othersRuntime = dir / "others";
  ASSERT_TRUE(createDirectories(othersRuntime));
  const bool canChown = ::geteuid() == 0 && ::chown(othersRuntime.c_str(), 65534, 65534) == 0;
  struct Case {
    std::string runtimeDir, cacheHome, expected;
  };
  std::vector<Case> cases = {
      {runtime, "/cache", runtime},
      {runtime + "/", "", runtime},
      {"run/user/1000", "/cache", "/cache"},  // not absolute: ignored
      {dir / "gone", "/cache", "/cache"},     // a folder that is not there
      {"", "/cache/", "/cache"},
      {"", "cache", "/home/u/.cache"},
      {"", "", "/home/u/.cache"},
  };
  if (canChown) cases.push_back({othersRuntime, "", "/home/u/.cache"});
  EnvOverride env;
  env.set("HOME", "/home/u");
  for (const auto& c : cases) {
    env.set("XDG_RUNTIME_DIR", c.runtimeDir);
    env.set("XDG_CACHE_HOME", c.cacheHome);
    EXPECT_EQ(browserProfileBaseDir(), c.expected) << c.runtimeDir << " | " << c.cacheHome;
  }
}

TEST(PlatformEnvironmentTest, DownloadsFolderFromUserDirs) {
  TempDir dir;
  EnvOverride env;
  env.set("HOME", dir.path());
  env.set("XDG_CONFIG_HOME", dir / "cfg");
  ASSERT_TRUE(createDirectories(dir / "cfg"));
  const std::string userDirs = dir / "cfg/user-dirs.dirs";

  ASSERT_TRUE(writeFile(userDirs,
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n"));
  EXPECT_EQ(downloadsDir(), dir / "Fetched Files");

  ASSERT_TRUE(writeFile(userDirs, "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"));
  EXPECT_EQ(downloadsDir(), "/srv/downloads");

  ASSERT_TRUE(writeFile(userDirs, "XDG_DOWNLOAD_DIR=\"relative\"\n"));
  EXPECT_EQ(downloadsDir(), dir / "Downloads");
}

#endif

TEST(PlatformEnvironmentTest, WorkingDirectoryAndAbsolutePaths) {
  auto before = currentDir();
  ASSERT_TRUE(before) << before.error().message;
  TempDir dir;
  ASSERT_TRUE(changeDir(dir.path()));
  auto now = currentDir();
  ASSERT_TRUE(now);
#ifdef _WIN32
  EXPECT_TRUE(equalFold(*now, dir.path())) << *now;
#else
  EXPECT_EQ(*now, dir.path());
#endif
  auto absolute = absolutePath(pathnames::join({"a", "..", "b", "c"}));
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, pathnames::join({*now, "b", "c"}));
  absolute = absolutePath("");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, *now);
  absolute = absolutePath(pathnames::join(*now, "x/./y/.."));
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, pathnames::join(*now, "x"));

  EXPECT_FALSE(changeDir(dir / "missing"));
  ASSERT_TRUE(changeDir(*before));
}

}  // namespace
}  // namespace orl::platform
