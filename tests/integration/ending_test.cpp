// However the real binary ends, nothing it started keeps running and nothing
// of its jobs stays half written: a signal ends it as Quit does, and a kill
// leaves its tools and window to the guard and its files to the next start.
// The scripted stand-in is yt-dlp (its child stands in for FFmpeg) and the
// fake browser is the window.

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/pathnames.h"
#include "platform/process.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Ending : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    installStandIn();
    sandbox.installFakeBrowser("chromium");
    writeScript(
        "[job]\nprint [download] Destination: {outdir}/x.mp4\nprint PROG| 5.0%|NA|NA|1|NA|NA\n"
        "touch {outdir}/x.mp4.part\nchild\nhang\n");
  }

  // Starts with its window and one job at work: yt-dlp, its child, the job
  // file and the work folder all exist.
  void startWithAJobAtWork() {
    (void)platform::removeFile(sandbox.path("ytdlp.pids"));
    (void)platform::removeFile(sandbox.browserPids());
    start({"ORL_NOWINDOW=", "ORL_FAKE_YTDLP_SCRIPT=" + scriptFile()});
    ASSERT_TRUE(waitFor([&] { return windowPids().size() == 2; })) << "the window never started";
    const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
    waitForJob(id, [](const auto& j) { return j["stage"] == "Downloading"; });
    ASSERT_TRUE(waitFor([&] { return standInPids().size() == 2; })) << "yt-dlp has no child";
    ASSERT_FALSE(jobFilesGone());
    ASSERT_FALSE(workFolders().empty());
  }

  std::vector<std::int64_t> standInPids() const { return pidsListedIn(sandbox.path("ytdlp.pids")); }
  static bool allEnded(const std::vector<std::int64_t>& pids) {
    return waitFor([&] { return std::ranges::none_of(pids, platform::processAlive); });
  }
  std::vector<std::string> workFolders() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(outDir())) {
      if (e.path().filename().string().starts_with(".orlinde_")) found.push_back(e.path());
    }
    return found;
  }
};

TEST_F(Ending, EndSignalsQuitWithCodeZeroAndLeaveNothing) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    startWithAJobAtWork();
    if (HasFatalFailure()) return;
    const auto tools = standInPids();
    const auto window = windowPids();
    ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), sig), 0);
    EXPECT_EQ(instance->waitForExit(30s), 0);
    EXPECT_TRUE(allEnded(tools)) << "yt-dlp or its child still runs";
    EXPECT_TRUE(allEnded(window)) << "the window is still open";
    EXPECT_TRUE(jobFilesGone());
    EXPECT_EQ(workFolders(), std::vector<std::string>{});
  }
}

TEST_F(Ending, AKilledRunLeavesNoProcessAndTheNextStartRemovesItsFiles) {
  startWithAJobAtWork();
  if (HasFatalFailure()) return;
  const auto tools = standInPids();
  const auto window = windowPids();
  ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), SIGKILL), 0);
  EXPECT_EQ(instance->waitForExit(30s), 128 + SIGKILL);
  EXPECT_TRUE(allEnded(tools)) << "yt-dlp or its child still runs";
  EXPECT_TRUE(allEnded(window)) << "the window is still open";
  ASSERT_FALSE(jobFilesGone()) << "nobody was left to remove the job file";

  // Another instance's job file, held while its job runs, must stay.
  auto live =
      platform::HeldFile::createNew(pathnames::join(sandbox.tempDir(), "orlinde_00000another.txt"));
  ASSERT_TRUE(live) << live.error().message;
  start();
  EXPECT_TRUE(waitFor([&] {
    std::size_t jobFiles = 0;
    for (const auto& e : fs::directory_iterator(sandbox.tempDir())) {
      jobFiles += e.path().filename().string().starts_with("orlinde_");
    }
    return jobFiles == 1 && workFolders().empty();
  })) << "the killed run's job file or work folder is still there";
  EXPECT_TRUE(fs::exists(live->path())) << "a live instance's job file was removed";
}

}  // namespace
}  // namespace orl::test
