/*
 * Checks the environment list built for a child process: the program's own entries first, then
 * four additions that must win over them. Since the additions are appended rather than merged, the
 * list may hold a name twice, and the tests read it through the platform's collapsing step to see
 * what a child would. The last test starts a real helper process and compares what it prints.
 */
#include "tools/child_environment.h"

#include <gtest/gtest.h>

#include "common/case_folding.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orl::tools {
namespace {

namespace pn = orl::pathnames;

// The value a child sees for a name, after later entries won.
std::string valueIn(const std::vector<std::string>& env, const std::string& name, bool ignoreCase) {
  for (const auto& entry : platform::collapseEnvironment(env, ignoreCase)) {
    // The search starts at index 1 because Windows keeps entries such as "=C:=C:\dir", whose name
    // itself begins with an equals sign.
    const auto eq = entry.find('=', 1);
    const std::string entryName = entry.substr(0, eq);
    if (ignoreCase ? equalFold(entryName, name) : entryName == name) {
      return entry.substr(eq + 1);
    }
  }
  // A marker rather than an empty string, so a missing name and an empty value stay distinct.
  return "<unset>";
}

TEST(ChildEnv, AppendsTheFourEntriesInOrder) {
  const std::vector<std::string> own = {"HOME=/home/u", "PATH=/usr/bin"};
  // The inherited PATH stays in the list and the new one follows it; the later entry wins once the
  // list is collapsed.
  EXPECT_EQ(childEnvFor(pn::Flavour::posix, own, "/data/Orlinde", "/data/Orlinde/bin", "/usr/bin"),
            (std::vector<std::string>{
                "HOME=/home/u", "PATH=/usr/bin", "PYTHONUTF8=1", "PYTHONIOENCODING=utf-8",
                "XDG_CACHE_HOME=/data/Orlinde/cache", "PATH=/data/Orlinde/bin:/usr/bin"}));
  const auto win =
      childEnvFor(pn::Flavour::windows, {}, "C:\\L\\Orlinde", "C:\\L\\Orlinde\\bin", "");
  // With an empty search path the separator is still written, so the value ends in a semicolon.
  EXPECT_EQ(win.back(), "PATH=C:\\L\\Orlinde\\bin;");
  EXPECT_EQ(win[2], "XDG_CACHE_HOME=C:\\L\\Orlinde\\cache");
}

TEST(ChildEnv, ItsValuesWinOverTheProgramsOwnInAnyLetterCase) {
  // Each spelling differs from the added name in letter case, so these values lose only if names
  // are compared without case, as Windows does.
  const std::vector<std::string> own = {"Path=C:\\Windows", "pythonutf8=0",
                                        "PythonIOEncoding=cp1252", "xdg_cache_home=C:\\elsewhere",
                                        "KEEP=me"};
  const auto env = childEnvFor(pn::Flavour::windows, own, "C:\\A", "C:\\A\\bin", "C:\\Windows");
  EXPECT_EQ(valueIn(env, "PATH", true), "C:\\A\\bin;C:\\Windows");
  EXPECT_EQ(valueIn(env, "PYTHONUTF8", true), "1");
  EXPECT_EQ(valueIn(env, "PYTHONIOENCODING", true), "utf-8");
  EXPECT_EQ(valueIn(env, "XDG_CACHE_HOME", true), "C:\\A\\cache");
  EXPECT_EQ(valueIn(env, "KEEP", true), "me");
}

// Python writes its TLS secrets where SSLKEYLOGFILE says: yt-dlp never gets it.
TEST(ChildEnv, LeavesOutTheTlsKeyLog) {
  const auto win = childEnvFor(pn::Flavour::windows, {"SslKeyLogFile=C:\\k.log", "KEEP=me"},
                               "C:\\A", "C:\\A\\bin", "");
  EXPECT_EQ(valueIn(win, "SSLKEYLOGFILE", true), "<unset>");
  EXPECT_EQ(valueIn(win, "KEEP", true), "me");
  const auto posix =
      childEnvFor(pn::Flavour::posix, {"SSLKEYLOGFILE=/tmp/k.log", "KEEP=me"}, "/a", "/a/bin", "");
  EXPECT_EQ(valueIn(posix, "SSLKEYLOGFILE", false), "<unset>");
  EXPECT_EQ(valueIn(posix, "KEEP", false), "me");
}

TEST(ChildEnv, LeavesTheProgramsEnvironmentAlone) {
  core::Paths paths;
  paths.appDir = pn::join("base", "Orlinde");
  paths.binDir = pn::join(paths.appDir, "bin");
  const auto before = platform::environmentList();
  const auto env = childEnv(paths);
  EXPECT_EQ(platform::environmentList(), before);
  // The inherited entries must come through unchanged and in order, with the four additions after
  // them.
  EXPECT_EQ(std::vector<std::string>(env.begin(), env.begin() + before.size()), before);
  EXPECT_EQ(env.size(), before.size() + 4);
}

TEST(ChildEnv, ReachesAStartedChild) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  test::TempDir tmp;
  core::Paths paths;
  paths.appDir = tmp / "Orlinde";
  paths.binDir = pn::join(paths.appDir, "bin");
  auto env = childEnv(paths);
  env.push_back("ORL_FAKE_BROWSER_LIFETIME_MS=0");
  env.push_back("ORL_FAKE_BROWSER_SHOW_ENV=PYTHONUTF8,PYTHONIOENCODING,XDG_CACHE_HOME,PATH");
  platform::StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  options.environment = env;
  auto child =
      platform::startProcess(pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME), {}, options);
  ASSERT_TRUE(child) << child.error().message;
  std::string seen;
  char chunk[4096];
  // Output is drained to its end before wait: a child blocked on a full pipe would never exit. A
  // read error ends the loop too.
  for (auto n = child->readOutput(chunk); n && *n > 0; n = child->readOutput(chunk)) {
    seen.append(chunk, *n);
  }
  EXPECT_EQ(child->wait(), 0);
  std::erase(seen, '\r');  // the Windows runtime writes the fixture's lines as CR LF
  const char sep = pn::native() == pn::Flavour::windows ? ';' : ':';
  // One line for each name asked for, in that order. PATH shows the added folder in front of this
  // process's own PATH, which proves that the later duplicate won.
  EXPECT_EQ(seen, "PYTHONUTF8=1\nPYTHONIOENCODING=utf-8\nXDG_CACHE_HOME=" +
                      pn::join(paths.appDir, "cache") + "\nPATH=" + paths.binDir + sep +
                      platform::getEnv("PATH") + "\n");
}

}  // namespace
}  // namespace orl::tools
