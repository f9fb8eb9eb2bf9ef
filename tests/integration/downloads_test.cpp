// Downloads through the real binary: the job routes over the wire, with the
// scripted stand-in for yt-dlp in the bin folder.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/settings.h"
#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;

class StandInDownloads : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    installStandIn();
    // The desktop helpers the show and open routes call, logging their
    // arguments and ending at once.
    sandbox.installFakeBrowser("xdg-open");
    sandbox.installFakeBrowser("dbus-send");
    // What a run that ended in the middle of a download leaves behind.
    ASSERT_TRUE(platform::createDirectories(pathnames::join({outDir(), leftover, "sub"})));
    ASSERT_TRUE(platform::writeFile(pathnames::join({outDir(), leftover, "clip.mp4.part"}), "x"));
    start({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_YTDLP_SCRIPT=" + scriptFile()});
  }

  const std::string leftover = ".orlinde_0123456789ab";
};

TEST_F(StandInDownloads, StartRemovesWorkFoldersAnEarlierRunLeft) {
  EXPECT_TRUE(waitFor([&] { return !fs::exists(pathnames::join(outDir(), leftover)); }));
}

TEST_F(StandInDownloads, TenJobsRunSideBySideAndEndDone) {
  writeScript("[job]\nprint PROG| 50.0%|1MiB/s|00:01|5|10|NA\nwaitfor " + gate() +
              "\ntouch {outdir}/{urltail}.mp4\nfilepath {outdir}/{urltail}.mp4\n");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(
        download(R"({"url":"https://example.com/v)" + std::to_string(i) + R"(","mode":"video"})"));
  }
  // All ten are downloading at the same time before any is let go.
  ASSERT_TRUE(waitFor([&] {
    auto list = jobs();
    return std::ranges::all_of(list, [](const auto& j) { return j["stage"] == "Downloading"; });
  }));
  EXPECT_EQ(state()["active"], 10);
  openGate();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto j = waitForJob(ids[i], [](const auto& x) { return x["status"] != "downloading"; });
    EXPECT_EQ(j["status"], "done");
    EXPECT_EQ(j["file"], pathnames::join(outDir(), "v" + std::to_string(i) + ".mp4"));
    EXPECT_EQ(j["percent"], 100);
  }
  EXPECT_EQ(state()["active"], 0);
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(StandInDownloads, ShowAndOpenUseTheFileWhileItExistsElseTheFolder) {
  writeScript("[job]\ntouch {outdir}/clip.mp4\nfilepath {outdir}/clip.mp4\n");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  waitForJob(id, [](const auto& x) { return x["status"] == "done"; });
  const std::string file = pathnames::join(outDir(), "clip.mp4");

  const std::string body = R"({"id":)" + std::to_string(id) + "}";
  ASSERT_EQ(post("/api/jobs/show", body).body, "{\"ok\":true}\n");
  ASSERT_EQ(post("/api/jobs/open", body).body, "{\"ok\":true}\n");
  ASSERT_TRUE(platform::removeFile(file));
  ASSERT_EQ(post("/api/jobs/show", body).body, "{\"ok\":true}\n");
  ASSERT_EQ(post("/api/jobs/open", R"({"id":999})").body, "{\"ok\":true}\n");

  // The desktop helpers run on their own; wait until all four have been seen.
  std::vector<std::vector<std::string>> starts;
  ASSERT_TRUE(waitFor([&] { return (starts = sandbox.browserStarts()).size() >= 4; }));
  ASSERT_EQ(starts.size(), 4u);
  auto seen = [&](const std::vector<std::string>& args) {
    return std::ranges::find(starts, args) != starts.end();
  };
  bool showsItem = false;
  for (const auto& s : starts) {
    if (!s.empty() && std::ranges::find(s, "--dest=org.freedesktop.FileManager1") != s.end()) {
      showsItem =
          std::ranges::any_of(s, [](const std::string& a) { return a.ends_with("/clip.mp4"); });
    }
  }
  EXPECT_TRUE(showsItem) << "show asks the file manager to select the file";
  EXPECT_TRUE(seen({file})) << "open hands the file to the desktop";
  EXPECT_EQ(std::ranges::count(starts, std::vector<std::string>{outDir()}), 2)
      << "a missing file or job opens the output folder";
}

TEST_F(StandInDownloads, FailingAndCancelledJobsLeaveNothingBehind) {
  writeScript(
      "[job]\nprint [download] Destination: {outdir}/x.mp4\nprint PROG| 5.0%|NA|NA|1|NA|NA\n"
      "waitfor " +
      gate() +
      "\nprint ERROR: Unable to download webpage: timed out\n"
      "exit 1\n");
  const auto failing = download(R"({"url":"https://example.com/fail","mode":"video"})");
  const auto canceled = download(R"({"url":"https://example.com/cancel","mode":"mp3"})");
  waitForJob(canceled, [](const auto& x) { return x["stage"] == "Downloading"; });
  ASSERT_EQ(post("/api/jobs/cancel", R"({"id":)" + std::to_string(canceled) + "}").status, 200);
  const auto c = waitForJob(canceled, [](const auto& x) { return x["status"] != "downloading"; });
  EXPECT_EQ(c["status"], "canceled");
  EXPECT_EQ(c["stage"], "Canceled");

  openGate();
  const auto f = waitForJob(failing, [](const auto& x) { return x["status"] != "downloading"; });
  EXPECT_EQ(f["status"], "error");
  EXPECT_EQ(f["error"], "Network problem. Check your internet connection and try again.");

  // Retry runs it again (and it fails the same way, the gate being open).
  ASSERT_EQ(post("/api/jobs/retry", R"({"id":)" + std::to_string(failing) + "}").status, 200);
  waitForJob(failing, [](const auto& x) { return x["status"] == "error"; });
  EXPECT_EQ(loggedRuns(), 3u);
  EXPECT_TRUE(jobFilesGone());
  EXPECT_TRUE(standInProcessesGone());

  ASSERT_EQ(post("/api/jobs/clear", "{}").body, "{\"ok\":true}\n");
  EXPECT_EQ(jobs().size(), 0u);
}

}  // namespace
}  // namespace orl::test
