// The yt-dlp update's single-flight flag and the tool lock are let go on
// every way out, also when the update ends in an exception.

#include "setup/tool_refresh.h"

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "setup/setup_run.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

#ifndef _WIN32

constexpr const char* kLimitedChild = "ORL_TEST_THREAD_LIMITED_CHILD";
// A user id no account of the machine has, so no other process counts
// against its process limit.
constexpr const char* kUnusedUid = "64203";

// Runs in a process that may not start a single thread: the update's
// transfer cannot start the thread that watches for an uninstall, and that
// exception leaves the update.
void updateWithoutThreads() {
  test::TempDir dir;
  core::RunState state;
  state.paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
  SetupStatus status;
  tools::ToolLock toolLock;
  InstalledTools installed{state.paths};
  CurrentIcon icon;
  DownloadSources sources;
  sources.allowedHosts = builtInDownloadSources().allowedHosts;
  sources.pinnedDigests[kYtdlpReleaseURL] = std::string(64, 'a');
  SetupContext ctx{state, status, toolLock, installed, icon, {"ICO", "PNG"}, &sources};
  tools::YtdlpVersion version(state.paths);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    bool threadRefused = false;
    try {
      const auto outcome = refreshYTDLP(ctx, version);
      ADD_FAILURE() << "the update ran without its watch: "
                    << (outcome ? *outcome : outcome.error().message);
    } catch (const std::system_error&) {
      threadRefused = true;
    }
    EXPECT_TRUE(threadRefused);
    // The next update is not refused as running, and may take the lock.
    EXPECT_FALSE(state.updating.load());
    toolLock.lock();
    toolLock.unlock();
  }
}

TEST(ToolRefresh, AnExceptionLeavesNoUpdateRunning) {
  if (!platform::getEnv(kLimitedChild).empty()) return updateWithoutThreads();
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  // This very test again, as a user that may run one process and no thread;
  // from a copy that user can reach, wherever this build lies.
  namespace fs = std::filesystem;
  test::TempDir reachable;
  const std::string self = reachable / "unit_tests";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
  fs::permissions(reachable.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(self, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                            fs::perms::group_read | fs::perms::others_read);
  platform::StartOptions options;
  std::vector<std::string> env = platform::environmentList();
  env.push_back(std::string(kLimitedChild) + "=1");
  // The leak check at exit needs a thread of its own.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  env.push_back("TMPDIR=/tmp");
  options.environment = std::move(env);
  auto child = platform::startProcess(
      "/usr/bin/setpriv",
      {"--reuid=" + std::string(kUnusedUid), "--regid=" + std::string(kUnusedUid), "--clear-groups",
       "--", "/usr/bin/prlimit", "--nproc=1", "--", self,
       "--gtest_filter=ToolRefresh.AnExceptionLeavesNoUpdateRunning"},
      options);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
}

#endif

}  // namespace
}  // namespace orl::setup
