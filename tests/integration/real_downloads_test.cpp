// Downloads through the real binary with the real yt-dlp and FFmpeg, from
// media the test makes and serves on loopback.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/media_server.h"
#include "support/test_media.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;

// yt-dlp and FFmpeg started for this instance that still run: they name
// the sandbox's output folder on their command lines.
std::vector<std::string> toolsOf(const std::vector<std::string>& commands) {
  std::vector<std::string> tools;
  for (const auto& cmd : commands) {
    if (cmd.find("yt-dlp") != std::string::npos || cmd.find("ffmpeg") != std::string::npos) {
      tools.push_back(cmd);
    }
  }
  return tools;
}

class RealDownloads : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    if (!installRealTools()) GTEST_SKIP() << "yt-dlp, ffmpeg or ffprobe is not installed";
    server = std::make_unique<MediaServer>(mediaDir.path());
    auto made = makeMediaSet(mediaDir.path(), server->url());
    ASSERT_TRUE(made) << made.error().message;
    media = *made;
    start();
  }
  void TearDown() override {
    DownloadInstance::TearDown();
    server.reset();
  }

  std::string link(const std::string& path) const { return server->url(path); }
  std::string request(const std::string& path, const std::string& mode,
                      const std::string& extra = "") const {
    return R"({"url":")" + link(path) + R"(","mode":")" + mode + "\"" + extra + "}";
  }
  // A video download throttled so that it is still running when the test
  // acts; returns once bytes have come. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void startSlowDownload(std::int64_t& id) {
    ASSERT_TRUE(makeLongAudioClip(mediaDir.path(), "slow.mp4", 120));
    server->setThrottle("slow.mp4", 40 * 1024);
    id = download(request("slow.mp4", "video"));
    waitForJob(
        id, [](const auto& j) { return j["stage"] == "Downloading" && j["downloadedBytes"] > 0; });
  }
  // An MP3 job of a long clip; returns once FFmpeg is at work on the file
  // inside the output folder. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void startConversion(std::int64_t& id) {
    ASSERT_TRUE(makeLongAudioClip(mediaDir.path(), "long.mp4", 1800));
    id = download(request("long.mp4", "mp3"));
    waitForJob(id, [](const auto& j) { return j["stage"] == "Converting to MP3..."; });
    ASSERT_TRUE(waitFor([&] {
      for (const auto& cmd : processesMentioning(outDir())) {
        if (cmd.find("ffmpeg") != std::string::npos) return true;
      }
      return false;
    }));
  }
  // Kills the program as a crash would; none of its tools may go on.
  void killAndExpectNoToolLeft() {
    ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), SIGKILL), 0);
    ASSERT_TRUE(instance->waitForExit(std::chrono::seconds(30)));
    std::vector<std::string> left;
    EXPECT_TRUE(waitFor([&] {
      return (left = toolsOf(processesMentioning(sandbox.path("")))).empty();
    })) << left.size()
        << " tools still run, the first: " << left.front();
  }
  nlohmann::json finished(std::int64_t id,
                          std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return waitForJob(
        id,
        [](const auto& j) {
          return j["status"] != "queued" && j["status"] != "downloading" &&
                 j["status"] != "processing";
        },
        limit);
  }
  // Names in the output folder, sorted.
  std::vector<std::string> outFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outDir())) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
  }
  // Stream facts of a media file as ffprobe reports them.
  nlohmann::json streams(const std::string& file) const {
    auto probed = runTool(ffprobeProgram(),
                          {"-v", "error", "-show_streams", "-show_format", "-of", "json", file});
    if (!probed || probed->exitCode != 0) return {};
    return nlohmann::json::parse(probed->output, nullptr, false);
  }

  TempDir mediaDir;
  std::unique_ptr<MediaServer> server;
  MediaSet media;
};

TEST_F(RealDownloads, ProbeGivesThePreview) {
  auto page = post("/api/info", R"({"url":"  )" + link(media.page) + R"(  "})");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(nlohmann::ordered_json::parse(page.body).dump(),
            R"({"title":"Cover Song","uploader":"Test Uploader","duration":"3","thumb":")" +
                link(media.cover) + R"(","heights":null})");

  auto hls = post("/api/info", R"({"url":")" + link(media.hls.master) + R"("})");
  ASSERT_EQ(hls.status, 200) << hls.body;
  EXPECT_EQ(nlohmann::json::parse(hls.body)["heights"], nlohmann::json({360, 240}));

  server->setFailure("gone.html");
  auto failing = post("/api/info", R"({"url":")" + link("gone.html") + R"("})");
  EXPECT_EQ(failing.status, 400);
  EXPECT_EQ(failing.body,
            "{\"error\":\"Network problem. Check your internet connection and try again.\"}\n");
}

TEST_F(RealDownloads, VideoJobMergesTheChosenHeight) {
  const auto id = download(request(media.hls.master, "video", R"(,"height":240)"));
  const auto j = finished(id);
  ASSERT_EQ(j["status"], "done") << j.dump();
  EXPECT_EQ(j["file"], pn::join(outDir(), "master.mp4"));
  EXPECT_EQ(j["title"], "master");
  EXPECT_EQ(j["quality"], "240p");
  EXPECT_EQ(j["stage"], "Finished");
  const auto probed = streams(pn::join(outDir(), "master.mp4"));
  int height = 0, audio = 0;
  for (const auto& s : probed["streams"]) {
    if (s["codec_type"] == "video") height = s["height"];
    if (s["codec_type"] == "audio") ++audio;
  }
  EXPECT_EQ(height, 240);
  EXPECT_EQ(audio, 1) << "video and audio renditions were merged";
  EXPECT_EQ(outFiles(), std::vector<std::string>{"master.mp4"});
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(RealDownloads, Mp3JobHasCoverArtAndTags) {
  const auto id = download(
      request(media.page, "mp3", R"(,"title":"Cover Song","thumb":")" + link(media.cover) + "\""));
  const auto j = finished(id);
  ASSERT_EQ(j["status"], "done") << j.dump();
  const std::string file = pn::join(outDir(), "Cover Song.mp3");
  EXPECT_EQ(j["file"], file);
  EXPECT_EQ(j["quality"], "MP3 audio");
  const auto probed = streams(file);
  bool mp3 = false, picture = false;
  for (const auto& s : probed["streams"]) {
    mp3 = mp3 || s["codec_name"] == "mp3";
    picture =
        picture || s.value("disposition", nlohmann::json::object()).value("attached_pic", 0) == 1;
  }
  EXPECT_TRUE(mp3);
  EXPECT_TRUE(picture) << "the thumbnail is embedded as cover art";
  const auto tags = probed["format"]["tags"];
  EXPECT_EQ(tags.value("title", ""), "Cover Song");
  EXPECT_EQ(tags.value("artist", ""), "Test Uploader");
  EXPECT_EQ(outFiles(), std::vector<std::string>{"Cover Song.mp3"});
}

// Asking for the MP3 of a link whose video was saved before under the same
// name keeps the video: yt-dlp alone would convert that video and delete it.
TEST_F(RealDownloads, Mp3AfterVideoKeepsTheSavedVideo) {
  const auto video = finished(download(request(media.plainMp4, "video")));
  ASSERT_EQ(video["status"], "done") << video.dump();
  const std::string saved = pn::join(outDir(), "clip.mp4");
  const auto size = fs::file_size(saved);

  const auto audio = finished(download(request(media.plainMp4, "mp3")));
  ASSERT_EQ(audio["status"], "done") << audio.dump();
  EXPECT_EQ(audio["file"], pn::join(outDir(), "clip.mp3"));
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(fs::file_size(saved), size);

  // The same video again lands beside the first one.
  const auto again = finished(download(request(media.plainMp4, "video")));
  EXPECT_EQ(again["file"], pn::join(outDir(), "clip (2).mp4"));
  EXPECT_EQ(outFiles(), (std::vector<std::string>{"clip (2).mp4", "clip.mp3", "clip.mp4"}));
}

// A page with two videos is a playlist that --no-playlist does not stop:
// yt-dlp saves both, and both reach the output folder.
TEST_F(RealDownloads, APageWithTwoVideosKeepsBoth) {
  fs::copy_file(pn::join(mediaDir.path(), media.plainMp4), pn::join(mediaDir.path(), "other.mp4"));
  ASSERT_TRUE(platform::writeFile(
      pn::join(mediaDir.path(), "two.html"),
      "<!doctype html><html><head><title>Two clips</title></head><body>\n<video src=\"" +
          media.plainMp4 + "\"></video>\n<video src=\"other.mp4\"></video>\n</body></html>\n"));
  const auto j = finished(download(request("two.html", "video")));
  ASSERT_EQ(j["status"], "done") << j.dump();
  EXPECT_EQ(j["file"], pn::join(outDir(), "Two clips (2).mp4"));
  EXPECT_EQ(outFiles(), (std::vector<std::string>{"Two clips (1).mp4", "Two clips (2).mp4"}));
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(RealDownloads, TenJobsAtOnce) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(download(request(media.plainMp4, i % 2 ? "mp3" : "video")));
  }
  for (auto id : ids) EXPECT_EQ(finished(id, std::chrono::seconds(300))["status"], "done");
  EXPECT_EQ(outFiles().size(), 10u);
  EXPECT_EQ(state()["active"], 0);
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(RealDownloads, FailingLinkEndsInAPlainSentence) {
  server->setFailure("missing.mp4", 404);
  const auto j = finished(download(request("missing.mp4", "video")));
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["error"], "Network problem. Check your internet connection and try again.");
  EXPECT_EQ(outFiles(), std::vector<std::string>{});
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(RealDownloads, CancelDuringDownloadLeavesNothing) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(startSlowDownload(id));
  ASSERT_EQ(post("/api/jobs/cancel", R"({"id":)" + std::to_string(id) + "}").status, 200);
  const auto j = finished(id);
  EXPECT_EQ(j["status"], "canceled");
  EXPECT_EQ(j["stage"], "Canceled");
  EXPECT_TRUE(waitFor([&] { return processesMentioning(sandbox.path("")).empty(); }));
  EXPECT_EQ(outFiles(), std::vector<std::string>{}) << "no part file is left";
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(RealDownloads, CancelDuringConversionEndsFfmpegToo) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(startConversion(id));
  ASSERT_EQ(post("/api/jobs/cancel", R"({"id":)" + std::to_string(id) + "}").status, 200);
  const auto j = finished(id);
  EXPECT_EQ(j["status"], "canceled");
  EXPECT_EQ(j["error"], "");
  EXPECT_TRUE(waitFor([&] { return processesMentioning(sandbox.path("")).empty(); }))
      << "no yt-dlp or FFmpeg of the job is left";
  EXPECT_EQ(outFiles(), std::vector<std::string>{}) << "no half-converted MP3 is left";
}

TEST_F(RealDownloads, KillDuringDownloadLeavesNoToolAndTheNextStartCleansUp) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(startSlowDownload(id));
  ASSERT_FALSE(toolsOf(processesMentioning(sandbox.path(""))).empty());
  ASSERT_NO_FATAL_FAILURE(killAndExpectNoToolLeft());

  start();
  EXPECT_TRUE(waitFor([&] { return jobFilesGone() && outFiles().empty(); }))
      << "the killed download's job file or work folder is still there";
}

TEST_F(RealDownloads, KillDuringConversionLeavesNoFfmpeg) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(startConversion(id));
  ASSERT_NO_FATAL_FAILURE(killAndExpectNoToolLeft());
}

// A download whose output folder is deleted half way: yt-dlp's own words
// would name the hidden work folder; the user reads what happened, and the
// next job makes the folder again.
TEST_F(RealDownloads, OutputFolderDeletedDuringADownload) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(startSlowDownload(id));
  fs::remove_all(outDir());
  const auto j = finished(id);
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["error"],
            "The download folder was deleted or moved during the download. Press Retry to "
            "download again.");
  EXPECT_EQ(get("/api/jobs").body.find(".orlinde_"), std::string::npos);

  const auto next = finished(download(request(media.plainMp4, "video")));
  ASSERT_EQ(next["status"], "done") << next.dump();
  EXPECT_EQ(outFiles(), std::vector<std::string>{"clip.mp4"});
}

// The output folder on a small tmpfs, mounted in a mount namespace of this
// test process that the program started afterwards shares: nothing outside
// the test sees the mount, and it goes with the process at the latest.
class TinyDrive : public RealDownloads {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::createDirectories(outDir()));
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "no mount namespace for a small file system (this needs root): "
                   << std::strerror(errno);
    }
    // Mounts made from here on stay in this namespace.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    if (::mount("tmpfs", outDir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    RealDownloads::SetUp();
  }
  void TearDown() override {
    RealDownloads::TearDown();
    if (mounted_) (void)::umount2(outDir().c_str(), MNT_DETACH);
  }
  void resize(const std::string& size) {
    ASSERT_EQ(::mount("tmpfs", outDir().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      ("size=" + size).c_str()),
              0)
        << std::strerror(errno);
  }

  const std::string kFull = "The download folder's drive is full. Free some space and press Retry.";

 private:
  bool mounted_ = false;
};

TEST_F(TinyDrive, ADownloadThatDoesNotFit) {
  resize("128k");
  ASSERT_TRUE(makeLongAudioClip(mediaDir.path(), "long.mp4", 120));  // about 260 kB
  const auto j = finished(download(request("long.mp4", "video")));
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["stage"], "Downloading");
  EXPECT_EQ(j["error"], kFull);
  EXPECT_EQ(outFiles(), std::vector<std::string>{});
}

// FFmpeg says only "Conversion failed!"; the free space left tells why.
TEST_F(TinyDrive, AConversionThatDoesNotFit) {
  // The download (about 260 kB) fits in 512 kB, its MP3 (about 560 kB) does not.
  ASSERT_TRUE(makeLongAudioClip(mediaDir.path(), "long.mp4", 120));
  const auto j = finished(download(request("long.mp4", "mp3")));
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["stage"], "Converting to MP3...");
  EXPECT_EQ(j["error"], kFull);
  EXPECT_EQ(outFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orl::test
