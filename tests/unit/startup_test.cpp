/*
 * Runs the whole program start with its outside effects swapped for lambdas, then checks what an
 * early stop leaves behind: code 1, one reported sentence and no window. The fixture points both
 * data folders into a temporary directory, and each test breaks one thing before calling
 * runOrlinde: the random source, the listener, the bin folder or the application folder. The last
 * test leaves runOrlinde out and drives decideTools on a hand-built AppContext, waiting for its
 * background work to settle.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/tool_refresh.h"
#include "support/test_support.h"

namespace orl::app {
namespace {

namespace pn = orl::pathnames;

// Start-up failures end with code 1 before any window opens, and say why.
struct StartupFailure : ::testing::Test {
  test::TempDir tmp;
  int windows = 0;
  std::vector<std::string> reported;
  StartupOptions options;

  // The lambdas capture this, so the options must not be used after the fixture is gone.
  StartupFailure() {
    options.seams.reportStartFailure = [this](const std::string& why) { reported.push_back(why); };
    options.seams.localAppDataDir = [this] { return tmp / "local"; };
    options.seams.roamingAppDataDir = [this] { return tmp / "roaming"; };
    options.seams.openWindow = [this](const std::string&, bool) {
      ++windows;
      return WindowResult{};
    };
    // FAIL() returns without a value, so it compiles here because the lambda returns void.
    options.seams.exit = [](int) { FAIL() << "no lifetime rule may run"; };
    // Whatever else runs on this machine's fixed port.
    options.seams.instanceAnswers = [](std::uint16_t) { return false; };
  }
};

TEST_F(StartupFailure, RandomSourceFailsBeforeAnythingIsWritten) {
  options.seams.randomSource = [](std::span<std::byte>) -> Result<void> {
    return fail("no entropy");
  };
  EXPECT_EQ(runOrlinde(options), 1);
  // The fixture names this folder but does not create it, so its absence shows that the random
  // source is asked before the application folder is made.
  EXPECT_FALSE(platform::pathExists(tmp / "local"));
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(reported, std::vector<std::string>{
                          "Orlinde could not start: the system gave it no secure random numbers."});
}

TEST_F(StartupFailure, NoPortCanBeBound) {
  int attempts = 0;
  // The port is ignored and every bind refused, so attempts counts the tries made before start-up
  // gives up. The error text comes back in the parentheses of the message.
  options.seams.listen = [&](std::uint16_t) -> Result<std::unique_ptr<http::Listener>> {
    ++attempts;
    return fail("address in use");
  };
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(reported, std::vector<std::string>{"Orlinde could not start: it could not open a "
                                               "local network port (address in use)."});
}

TEST_F(StartupFailure, BinFolderCannotBeCreated) {
  ASSERT_TRUE(platform::createDirectories(pn::join(tmp / "local", "Orlinde")));
  // A plain file already holding the name "bin" makes creating the folder fail.
  ASSERT_TRUE(platform::writeFile(pn::join({tmp / "local", "Orlinde", "bin"}), "a file"));
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_EQ(windows, 0);
  // An ASSERT, because the next check indexes reported[0].
  ASSERT_EQ(reported.size(), 1u);
  // The comparison stops at the opening parenthesis, since the reason after it is the system's own
  // wording.
  EXPECT_TRUE(reported[0].starts_with("Orlinde could not start: it could not make its folder " +
                                      pn::join({tmp / "local", "Orlinde", "bin"}) + " ("))
      << reported[0];
}

TEST_F(StartupFailure, LinkedApplicationFolder) {
  ASSERT_TRUE(platform::createDirectories(tmp / "local"));
  ASSERT_TRUE(platform::createDirectories(tmp / "elsewhere"));
  if (!platform::createSymlink(tmp / "elsewhere", pn::join(tmp / "local", "Orlinde"), true)) {
    GTEST_SKIP() << "no symlinks here";
  }
  EXPECT_EQ(runOrlinde(options), 1);
  // Looks behind the link: a start that followed it would have left its bin folder here.
  EXPECT_FALSE(platform::pathExists(pn::join(tmp / "elsewhere", "bin")));
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(reported,
            std::vector<std::string>{
                "Orlinde could not start: its folder " + pn::join(tmp / "local", "Orlinde") +
                " is a link or lies behind one, so it is not safe to use. Replace it "
                "with an ordinary folder, then start Orlinde again."});
}

}  // namespace
}  // namespace orl::app

namespace orl::app {
namespace {

// The tools-ready signal after the start-up decision, for each state of the
// application folder.
TEST(DecideTools, OpensTheToolsSignalWhateverIsInstalled) {
  struct Case {
    const char* name;
    bool marker, tools;
  };
  for (const Case& c : {Case{"fresh", false, false}, Case{"marker only", true, false},
                        Case{"installed", true, true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    // Declared before app, so the overrides are still in place while app is destroyed.
    test::EnvOverride env;
    env.pointShortcutFoldersInto(tmp.path());
    server::AppContext app;
    app.state.paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
    ASSERT_TRUE(platform::createDirectories(app.state.paths.binDir));
    if (c.marker) {
      ASSERT_TRUE(platform::writeFile(app.state.paths.setupMarker, ""));
    }
    if (c.tools) {
      // Empty files are enough to count as installed. The installed program itself is not among
      // toolPaths and is written separately.
      for (const auto& tool : setup::toolPaths(app.state.paths)) {
        ASSERT_TRUE(platform::writeFile(tool, ""));
      }
      ASSERT_TRUE(platform::writeFile(app.state.paths.installedExe, ""));
    }
    // Nothing is pinned, so setup and the refresh fail at once, offline.
    const setup::DownloadSources nothingPinned;
    app.setupRun.sources = &nothingPinned;
    setup::decideTools(app.setupRun, app.ytdlp, app.preferences);
    // The refresh of an installed yt-dlp runs on a task of its own.
    EXPECT_TRUE(app.state.toolsReady.waitFor(std::chrono::seconds(20)));
    // nothingPinned is destroyed before app, which holds a pointer to it, so setup and the refresh
    // must be over before the iteration ends.
    EXPECT_TRUE(test::waitFor([&] { return !app.setupRunning() && !app.state.updating; }));
    // A setup run leaves its items in the snapshot even after failing. "marker only" gives true &&
    // false, so items are expected; "installed" gives true && true, so there must be none.
    EXPECT_EQ(app.setup.snapshot().items.empty(), c.marker && c.tools);
  }
}

}  // namespace
}  // namespace orl::app
