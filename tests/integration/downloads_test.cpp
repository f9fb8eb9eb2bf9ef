// Downloads through the real binary: the job routes over the wire, with the
// scripted stand-in for yt-dlp in the bin folder.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    ASSERT_TRUE(
        platform::writeFile(pathnames::join({outDir(), leftover, ".orlinde-run.lock"}), ""));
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

TEST_F(StandInDownloads, ShowAndOpenUseTheFileWhileItExistsAndSayWhenItHasGone) {
  writeScript("[job]\ntouch {outdir}/clip.mp4\nfilepath {outdir}/clip.mp4\n");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  waitForJob(id, [](const auto& x) { return x["status"] == "done"; });
  const std::string file = pathnames::join(outDir(), "clip.mp4");

  const std::string body = R"({"id":)" + std::to_string(id) + "}";
  ASSERT_EQ(post("/api/jobs/show", body).body, "{\"ok\":true}\n");
  ASSERT_EQ(post("/api/jobs/open", body).body, "{\"ok\":true}\n");
  ASSERT_TRUE(platform::removeFile(file));
  for (const char* route : {"/api/jobs/show", "/api/jobs/open"}) {
    const auto gone = post(route, body);
    EXPECT_EQ(gone.status, 404) << route;
    EXPECT_EQ(gone.body, "{\"error\":\"The file was moved or deleted.\"}\n") << route;
  }
  ASSERT_EQ(post("/api/jobs/open", R"({"id":999})").body, "{\"ok\":true}\n");

  // The desktop helpers run on their own; wait until all three have been seen.
  std::vector<std::vector<std::string>> starts;
  ASSERT_TRUE(waitFor([&] { return (starts = sandbox.browserStarts()).size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  starts = sandbox.browserStarts();
  ASSERT_EQ(starts.size(), 3u) << "a file that has gone opens nothing";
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
  EXPECT_EQ(std::ranges::count(starts, std::vector<std::string>{outDir()}), 1)
      << "a job without a file opens the output folder";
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

// yt-dlp can end with status 0 without naming its file, or save more than
// one file for one link: no finished file is lost with the work folder.
TEST_F(StandInDownloads, FilesTheToolNeverNamedAreKept) {
  writeScript("[job]\ntouch {outdir}/{urltail} 1.mp4\ntouch {outdir}/{urltail} 2.mp4\n");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  const auto j =
      waitForJob(id, [](const auto& x) { return x["status"] == "done" || x["status"] == "error"; });
  EXPECT_EQ(j["status"], "done");
  EXPECT_EQ(j["file"], pathnames::join(outDir(), "clip 2.mp4"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outDir())) names.push_back(e.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"clip 1.mp4", "clip 2.mp4"}));
}

// A yt-dlp whose --version hangs would hold every state request, and so
// the page: the run ends at its limit, and later polls do not start it
// again.
TEST_F(StandInDownloads, AHangingVersionRunNeitherFreezesTheStateNorRunsAtEveryPoll) {
  // Installed as setup leaves it, so the state asks for the version.
  for (const std::string& file : {paths.ffmpeg, paths.ffprobe, paths.setupMarker}) {
    ASSERT_TRUE(platform::writeFile(file, "stand-in"));
  }
  writeScript("[version]\nchild\nhang\n");
  const auto first =
      httpCall(47653,
               {.target = "/api/state",
                .headers = {{"Host", "127.0.0.1:47653"}, {"X-ORL-Capability", token}}},
               std::chrono::seconds(120));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(nlohmann::json::parse(first.body)["ytdlp"], "");
  EXPECT_TRUE(standInProcessesGone()) << "the version run and its child ended";
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(state()["ytdlp"], "");
  EXPECT_EQ(loggedRuns(), 1u);
}

// yt-dlp finds its JavaScript runtime on PATH: the tools' PATH leads to the
// bin folder's deno before the one on the PATH the program was started
// with. About reads the same file, and a deno deleted by hand is missing
// there while downloads go on.
TEST_F(StandInDownloads, ToolsFindTheBinFoldersJavaScriptRuntimeFirst) {
  const std::string release = "deno 2.9.5 (stable, release, x86_64-unknown-linux-gnu)";
  sandbox.installFakeBrowser("deno");  // the decoy, which would log its start
  ASSERT_TRUE(platform::writeFile(paths.deno, "#!/bin/sh\necho '" + release + "'\n", 0755));
  writeScript(
      "[probe]\nprint {\"title\":\"{which:deno}\",\"uploader\":\"{run:deno --version}\"}\n"
      "[job]\ntouch {outdir}/clip.mp4\nfilepath {outdir}/clip.mp4\n");
  const HttpAnswer probe = post("/api/info", R"({"url":"https://example.com/clip"})");
  ASSERT_EQ(probe.status, 200) << probe.body;
  const auto info = nlohmann::json::parse(probe.body);
  EXPECT_EQ(info["title"], paths.deno);
  EXPECT_EQ(info["uploader"], release);
  EXPECT_EQ(sandbox.browserStarts().size(), 0u) << "the decoy ran";

  // Installed as setup leaves it, so the state names the versions.
  for (const std::string& file : {paths.ffmpeg, paths.ffprobe, paths.setupMarker}) {
    ASSERT_TRUE(platform::writeFile(file, "stand-in"));
  }
  ASSERT_TRUE(waitFor([&] { return state()["ready"] == true; }));
  EXPECT_EQ(state()["deno"], "2.9.5");
  ASSERT_TRUE(platform::removeFile(paths.deno));
  const auto missing = state();
  EXPECT_EQ(missing["ready"], true);
  EXPECT_EQ(missing["deno"], "");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  const auto j =
      waitForJob(id, [](const auto& x) { return x["status"] == "done" || x["status"] == "error"; });
  EXPECT_EQ(j["status"], "done");
}

// A link probe whose yt-dlp leaves a child holding its output would never
// answer (and would keep the tool lock from an update): at the limit the
// whole tree ends and the probe answers with the time-out sentence.
TEST_F(StandInDownloads, AProbeWhoseChildHoldsItsOutputAnswersAtTheLimit) {
  writeScript("[probe]\nchild\nexit 0\n");
  const auto answer = httpCall(47653,
                               {.method = "POST",
                                .target = "/api/info",
                                .headers = {{"Host", "127.0.0.1:47653"},
                                            {"X-ORL-Capability", token},
                                            {"Origin", "http://127.0.0.1:47653"},
                                            {"Content-Type", "application/json"}},
                                .body = R"({"url":"https://example.com/clip"})"},
                               std::chrono::seconds(150));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body,
            "{\"error\":\"Network problem. Check your internet connection and try again.\"}\n");
  EXPECT_TRUE(standInProcessesGone());
}

}  // namespace
}  // namespace orl::test
