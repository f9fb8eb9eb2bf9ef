// The real yt-dlp and FFmpeg against media made by the test and served on
// loopback: proves the fixtures give what the job and probe code rely on,
// and records how yt-dlp itself behaves where that behaviour can lose files.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jobs/job_runner.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/media_server.h"
#include "support/test_media.h"
#include "support/test_support.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;
using namespace std::chrono_literals;

enum class Mode { video, mp3 };

// The job runner's command line for one job, with files going straight to
// outDir; extra arguments go before "--" and the link. Without a selector,
// the runner's own choice for the height.
std::vector<std::string> jobArgs(Mode mode, const std::string& outDir, const std::string& jobFile,
                                 const std::string& link, const std::string& selector = "",
                                 const std::vector<std::string>& extra = {}, int height = 0) {
  jobs::Job j;
  j.mode = mode == Mode::mp3 ? "mp3" : "video";
  j.format = selector;
  j.height = height;
  j.url = link;
  auto args = jobs::jobArguments(j, outDir, pn::parent(ffmpegProgram()), jobFile);
  args.insert(args.end() - 2, extra.begin(), extra.end());
  return args;
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

// Output lines that begin with prefix.
std::vector<std::string> linesStarting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(prefix)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::uintmax_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// yt-dlp started in a session of its own with its output read on a thread,
// so a test can watch it and end it half way.
class RunningTool {
 public:
  RunningTool(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
    platform::StartOptions options;
    options.hidden = true;
    options.captureOutput = true;
    options.mergeError = true;
    options.environment = env;
    auto started = platform::startProcess(program, args, options);
    if (!started) return;
    process_ = std::move(*started);
    reader_ = std::thread([this] {
      std::array<char, 4096> chunk;
      while (true) {
        auto got = process_.readOutput(chunk);
        if (!got || *got == 0) break;
        std::lock_guard lock(mutex_);
        output_.append(chunk.data(), *got);
      }
    });
  }
  ~RunningTool() {
    // Only a child not yet waited for: a reaped id may belong to someone else.
    if (process_.valid() && !waited_) {
      platform::killTree(process_.pid());
      process_.wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return process_.valid(); }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // SIGKILL to its whole process group (ffmpeg children included).
  void kill() { platform::killTree(process_.pid()); }
  int wait() {
    const int code = process_.wait();
    waited_ = true;
    if (reader_.joinable()) reader_.join();
    return code;
  }

 private:
  platform::Process process_;
  bool waited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
};

// One served media folder for the whole suite: making the media takes a
// couple of seconds of ffmpeg, so it is made once.
class RealTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ytdlpProgram().empty() || ffmpegProgram().empty() || ffprobeProgram().empty()) return;
    shared_ = new Shared;
    const std::string media = shared_->dir / "media";
    (void)platform::createDirectories(media);
    shared_->server = std::make_unique<MediaServer>(media);
    auto made = makeMediaSet(media, shared_->server->url());
    if (!made) {
      shared_->error = made.error().message;
      return;
    }
    shared_->set = *made;
    // A second page whose cover is a PNG, so the thumbnail really is converted.
    VideoPage pngPage;
    pngPage.title = "Png Cover";
    pngPage.videoUrl = shared_->server->url(made->plainMp4);
    pngPage.thumbnailUrl = shared_->server->url("cover.png");
    if (auto cover = makeCoverImage(media, "cover.png"); !cover) {
      shared_->error = cover.error().message;
    } else if (auto page = makeVideoPage(media, "png-page.html", pngPage); !page) {
      shared_->error = page.error().message;
    }
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    if (!shared_) GTEST_SKIP() << "yt-dlp, ffmpeg or ffprobe is not on PATH";
    ASSERT_EQ(shared_->error, "");
    env_ = isolatedToolEnvironment(dir_ / "home");
    out_ = dir_ / "out";
    ASSERT_TRUE(platform::createDirectories(out_));
    jobFile_ = dir_ / "job.txt";
  }

  MediaServer& server() { return *shared_->server; }
  std::string mediaDir() { return shared_->dir / "media"; }
  const MediaSet& media() { return shared_->set; }
  std::string link(const std::string& path) { return server().url(path); }

  ToolOutput ytdlp(const std::vector<std::string>& args) {
    auto run = runTool(ytdlpProgram(), args, env_);
    EXPECT_TRUE(run) << (run ? "" : run.error().message);
    return run ? *run : ToolOutput{};
  }

  nlohmann::json probe(const std::string& url, int& exitCode, std::string& output) {
    ToolOutput run = ytdlp({"--ignore-config", "--no-playlist", "--dump-single-json",
                            "--no-warnings", "--skip-download", "--", url});
    exitCode = run.exitCode;
    output = run.output;
    return nlohmann::json::parse(run.output, nullptr, false);
  }

  ToolOutput job(Mode mode, const std::string& url, const std::string& selector = "bv*+ba/b",
                 const std::vector<std::string>& extra = {}) {
    (void)platform::writeFile(jobFile_, "");
    return ytdlp(jobArgs(mode, out_, jobFile_, url, selector, extra));
  }

  // A video job with the runner's own choice of formats up to height.
  ToolOutput videoJob(const std::string& url, int height) {
    (void)platform::writeFile(jobFile_, "");
    return ytdlp(jobArgs(Mode::video, out_, jobFile_, url, "", {}, height));
  }

  std::string jobFileText() {
    auto text = platform::readFile(jobFile_, 1 << 20);
    return text ? *text : "";
  }

  // ffprobe's description of a file's streams and tags.
  nlohmann::json streamsOf(const std::string& file) {
    auto run = runTool(ffprobeProgram(), {"-v", "error", "-print_format", "json", "-show_streams",
                                          "-show_format", file});
    if (!run || run->exitCode != 0) return nlohmann::json::object();
    return nlohmann::json::parse(run->output, nullptr, false);
  }

  struct Shared {
    TempDir dir;
    std::unique_ptr<MediaServer> server;
    MediaSet set;
    std::string error;
  };
  static Shared* shared_;

  TempDir dir_;
  std::vector<std::string> env_;
  std::string out_;
  std::string jobFile_;
};

RealTools::Shared* RealTools::shared_ = nullptr;

std::vector<int> videoHeights(const nlohmann::json& info) {
  std::vector<int> heights;
  for (const auto& format : info.value("formats", nlohmann::json::array())) {
    const auto height = format.value("height", nlohmann::json());
    const auto vcodec = format.value("vcodec", nlohmann::json());
    if (height.is_number() && height.get<double>() > 0 && vcodec != "none") {
      heights.push_back(height.get<int>());
    }
  }
  std::sort(heights.rbegin(), heights.rend());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  return heights;
}

std::string text(const nlohmann::json& info, const char* key) {
  auto value = info.value(key, nlohmann::json());
  return value.is_string() ? value.get<std::string>() : "";
}

TEST_F(RealTools, ProbeReadsEachFixture) {
  struct Case {
    std::string path;
    std::string title;
    std::string uploader;
    std::string durationString;
    std::string thumbnail;  // path on the server, empty for none
    std::vector<int> heights;
  };
  const std::vector<Case> cases = {
      {media().plainMp4, "clip", "", "", "", {}},
      {media().hls.master, "master", "", "", "", {360, 240}},
      {media().page, "Cover Song", "Test Uploader", "3", media().cover, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int exitCode = -1;
    std::string output;
    const auto info = probe(link(c.path), exitCode, output);
    ASSERT_EQ(exitCode, 0) << output;
    ASSERT_TRUE(info.is_object()) << output;
    EXPECT_EQ(text(info, "title"), c.title);
    EXPECT_EQ(text(info, "uploader"), c.uploader);
    EXPECT_EQ(text(info, "channel"), "");
    EXPECT_EQ(text(info, "duration_string"), c.durationString);
    EXPECT_EQ(text(info, "thumbnail"), c.thumbnail.empty() ? "" : link(c.thumbnail));
    EXPECT_EQ(videoHeights(info), c.heights);
  }
}

TEST_F(RealTools, ProbeOfHlsSetListsAudioRenditionWithoutVideo) {
  int exitCode = -1;
  std::string output;
  const auto info = probe(link(media().hls.master), exitCode, output);
  ASSERT_EQ(exitCode, 0) << output;
  int audioOnly = 0;
  for (const auto& format : info["formats"]) {
    if (format.value("vcodec", "") == "none") {
      ++audioOnly;
      EXPECT_TRUE(format.value("height", nlohmann::json()).is_null());
    }
  }
  EXPECT_EQ(audioOnly, 1);
  // The default selector takes the larger video with the separate audio.
  EXPECT_EQ(text(info, "format_id"), "400+aud-English");
}

TEST_F(RealTools, ProbeOfBrokenLinksEndsWithErrorLine) {
  server().setFailure("broken.html", 500);
  struct Case {
    std::string path;
    std::string errorPart;
  };
  for (const Case& c :
       std::vector<Case>{{"broken.html", "HTTP Error 500"}, {"missing.mp4", "HTTP Error 404"}}) {
    SCOPED_TRACE(c.path);
    int exitCode = 0;
    std::string output;
    probe(link(c.path), exitCode, output);
    EXPECT_NE(exitCode, 0);
    const auto errors = linesStarting(output, "ERROR:");
    ASSERT_EQ(errors.size(), 1u) << output;
    EXPECT_TRUE(contains(errors[0], "Unable to download webpage")) << errors[0];
    EXPECT_TRUE(contains(errors[0], c.errorPart)) << errors[0];
  }
}

TEST_F(RealTools, VideoJobOnHlsSetMergesRenditionsIntoOneMp4) {
  struct Case {
    int heightLimit;
    std::string formatLine;
    int height;
  };
  const std::vector<Case> cases = {{0, "400+aud-English", 360}, {240, "200+aud-English", 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heightLimit);
    for (const auto& name : filesIn(out_)) (void)platform::removeFile(pn::join(out_, name));
    const ToolOutput run = videoJob(link(media().hls.master), c.heightLimit);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Downloading 1 format(s): " + c.formatLine)) << run.output;
    EXPECT_EQ(linesStarting(run.output, "[Merger]").size(), 1u) << run.output;
    EXPECT_FALSE(linesStarting(run.output, "PROG|").empty());
    EXPECT_EQ(linesStarting(run.output, "[download] Destination:").size(), 2u);

    const std::string file = pn::join(out_, "master.mp4");
    EXPECT_EQ(filesIn(out_), std::set<std::string>{"master.mp4"});
    EXPECT_EQ(jobFileText(), file + "\n");
    const auto probe = streamsOf(file);
    std::set<std::string> kinds;
    for (const auto& stream : probe["streams"]) {
      kinds.insert(stream.value("codec_type", ""));
      if (stream.value("codec_type", "") == "video") {
        EXPECT_EQ(stream.value("height", 0), c.height);
      }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"audio", "video"}));
  }
}

// At the chosen height, H.264 and AAC are taken over VP9 and Opus, which
// many players cannot open; where only VP9 reaches the height, it is taken
// and the job still ends in an MP4.
TEST_F(RealTools, VideoJobPrefersH264AndAacAtTheChosenHeight) {
  const auto manifest = makeCodecChoiceSet(mediaDir());
  ASSERT_TRUE(manifest) << manifest.error().message;
  struct Case {
    int heightLimit;
    std::string formats;
    std::string videoCodec;
    int height;
  };
  const std::vector<Case> cases = {{240, "h264-240+aac", "h264", 240},
                                   {360, "vp9-360+aac", "vp9", 360},
                                   {0, "vp9-360+aac", "vp9", 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heightLimit);
    for (const auto& name : filesIn(out_)) (void)platform::removeFile(pn::join(out_, name));
    const ToolOutput run = videoJob(link(*manifest), c.heightLimit);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Downloading 1 format(s): " + c.formats)) << run.output;
    const std::string file = pn::join(out_, "manifest.mp4");
    EXPECT_EQ(filesIn(out_), std::set<std::string>{"manifest.mp4"});
    std::map<std::string, std::string> codecs;
    const auto probe = streamsOf(file);
    for (const auto& stream : probe["streams"]) {
      codecs[stream.value("codec_type", "")] = stream.value("codec_name", "");
      if (stream.value("codec_type", "") == "video") {
        EXPECT_EQ(stream.value("height", 0), c.height);
      }
    }
    EXPECT_EQ(codecs,
              (std::map<std::string, std::string>{{"audio", "aac"}, {"video", c.videoCodec}}));
  }
}

TEST_F(RealTools, Mp3JobOnPageEmbedsCoverAndTags) {
  const ToolOutput run = job(Mode::mp3, link(media().page));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* tag :
       {"[ThumbnailsConvertor]", "[ExtractAudio]", "[Metadata]", "[EmbedThumbnail]"}) {
    EXPECT_EQ(linesStarting(run.output, tag).size(), 1u) << tag << "\n" << run.output;
  }
  const std::string file = pn::join(out_, "Cover Song.mp3");
  EXPECT_EQ(jobFileText(), file + "\n");
  // The downloaded video and the cover are removed once used.
  EXPECT_EQ(filesIn(out_), std::set<std::string>{"Cover Song.mp3"});

  const auto probe = streamsOf(file);
  bool audio = false, picture = false;
  for (const auto& stream : probe["streams"]) {
    if (stream.value("codec_name", "") == "mp3") audio = true;
    if (stream.value("codec_type", "") == "video" &&
        stream["disposition"].value("attached_pic", 0) == 1) {
      picture = true;
    }
  }
  EXPECT_TRUE(audio);
  EXPECT_TRUE(picture) << probe.dump();
  EXPECT_EQ(probe["format"]["tags"].value("title", ""), "Cover Song");
  EXPECT_EQ(probe["format"]["tags"].value("artist", ""), "Test Uploader");
}

TEST_F(RealTools, PngCoverIsConvertedToJpeg) {
  const ToolOutput run = job(Mode::mp3, link("png-page.html"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto lines = linesStarting(run.output, "[ThumbnailsConvertor] Converting thumbnail");
  ASSERT_EQ(lines.size(), 1u) << run.output;
  EXPECT_TRUE(contains(lines[0], "to jpg")) << lines[0];
  EXPECT_EQ(filesIn(out_), std::set<std::string>{"Png Cover.mp3"});
}

// yt-dlp alone: an MP3 job whose output name matches a video saved earlier
// takes that video as already downloaded, converts it and deletes it. A temp
// path does not change that (an absolute output template even makes yt-dlp
// ignore it).
TEST_F(RealTools, Mp3JobAfterVideoJobDeletesTheVideo) {
  struct Case {
    std::string path;
    std::string stem;
    std::vector<std::string> mp3Extra;
    bool tempIgnored;
  };
  const std::string temp = dir_ / "temp";
  ASSERT_TRUE(platform::createDirectories(temp));
  const std::vector<Case> cases = {
      {media().plainMp4, "clip", {}, false},
      {media().hls.master, "master", {}, false},
      {media().plainMp4, "clip", {"--paths", "temp:" + temp}, true},
      {media().hls.master, "master", {"--paths", "temp:" + temp}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.mp3Extra.empty() ? "" : " with a temp path"));
    for (const auto& name : filesIn(out_)) (void)platform::removeFile(pn::join(out_, name));
    const std::string video = pn::join(out_, c.stem + ".mp4");

    const ToolOutput first = job(Mode::video, link(c.path));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(filesIn(out_), std::set<std::string>{c.stem + ".mp4"});

    const ToolOutput second = job(Mode::mp3, link(c.path), "", c.mp3Extra);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(contains(second.output,
                       "WARNING: --paths is ignored since an absolute path is given in output "
                       "template"),
              c.tempIgnored);
    EXPECT_TRUE(contains(second.output, "[download] " + video + " has already been downloaded"))
        << second.output;
    EXPECT_TRUE(contains(second.output, "Deleting original file " + video + " (pass -k to keep)"))
        << second.output;
    EXPECT_EQ(filesIn(out_), std::set<std::string>{c.stem + ".mp3"});
    EXPECT_EQ(filesIn(temp), std::set<std::string>{});
  }
}

// The same with a relative output template under "--paths home:" and
// "--paths temp:": the finished video in the home folder is still taken.
TEST_F(RealTools, Mp3JobWithHomeAndTempPathsStillDeletesTheVideo) {
  const std::string temp = dir_ / "temp";
  ASSERT_TRUE(platform::createDirectories(temp));
  const ToolOutput first = job(Mode::video, link(media().hls.master));
  ASSERT_EQ(first.exitCode, 0) << first.output;

  std::vector<std::string> args = jobArgs(Mode::mp3, out_, jobFile_, link(media().hls.master));
  auto output = std::find(args.begin(), args.end(), "--output");
  ASSERT_NE(output, args.end());
  *(output + 1) = "%(title)s.%(ext)s";
  args.insert(output, {"--paths", "home:" + out_, "--paths", "temp:" + temp});
  const ToolOutput second = ytdlp(args);
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_FALSE(contains(second.output, "--paths is ignored"));
  EXPECT_TRUE(contains(second.output, "Deleting original file " + pn::join(out_, "master.mp4")))
      << second.output;
  EXPECT_EQ(filesIn(out_), std::set<std::string>{"master.mp3"});
}

// yt-dlp alone: killed half way through a download it leaves its partial
// files in the output folder; run again, it resumes from them with a range
// request.
TEST_F(RealTools, KilledDownloadLeavesPartFiles) {
  // The server is shared by the suite: the throttle goes with each case.
  struct ThrottleOff {
    MediaServer& server;
    std::string path;
    ~ThrottleOff() { server.setThrottle(path, 0); }
  };
  struct Case {
    std::string path;
    std::string throttled;  // the file that is sent slowly
    std::string growing;    // the partial file that shows yt-dlp is half way
    std::set<std::string> left;
    std::string final;
  };
  const std::vector<Case> cases = {
      {media().plainMp4, media().plainMp4, "clip.mp4.part", {"clip.mp4.part"}, "clip.mp4"},
      {media().hls.master,
       "hls/v360_001.ts",
       "master.f400.mp4.part-Frag2.part",
       {"master.f400.mp4.part", "master.f400.mp4.part-Frag2.part", "master.f400.mp4.ytdl"},
       "master.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const auto& name : filesIn(out_)) (void)platform::removeFile(pn::join(out_, name));
    const std::uint64_t sentBefore = server().bytesSent(c.throttled);
    {
      server().setThrottle(c.throttled, 8 * 1024);
      const ThrottleOff throttleOff{server(), c.throttled};
      RunningTool run(ytdlpProgram(), jobArgs(Mode::video, out_, jobFile_, link(c.path)), env_);
      ASSERT_TRUE(run.started());
      // Half way: the slow file has begun to arrive, and yt-dlp has written
      // some of it to disk.
      ASSERT_TRUE(waitFor([&] {
        return server().bytesSent(c.throttled) > sentBefore &&
               fileSize(pn::join(out_, c.growing)) > 0;
      })) << run.output();
      run.kill();
      run.wait();
      EXPECT_FALSE(contains(run.output(), "[Merger]"));
    }
    EXPECT_EQ(filesIn(out_), c.left);

    const int firstFragmentRequests = server().requestCount("hls/v360_000.ts");
    const ToolOutput again = job(Mode::video, link(c.path));
    ASSERT_EQ(again.exitCode, 0) << again.output;
    if (c.path == media().plainMp4) {
      EXPECT_TRUE(contains(again.output, "[download] Resuming download at byte ")) << again.output;
    } else {
      // The fragment that had arrived whole is not fetched again.
      EXPECT_EQ(server().requestCount("hls/v360_000.ts"), firstFragmentRequests);
    }
    EXPECT_EQ(filesIn(out_), std::set<std::string>{c.final});
  }
}

// yt-dlp alone: killed while FFmpeg converts to MP3, it leaves the
// downloaded video and the unfinished MP3, which FFmpeg writes under its
// final name.
TEST_F(RealTools, KilledConversionLeavesVideoAndPartialMp3) {
  ASSERT_TRUE(makeLongAudioClip(mediaDir(), "long.mp4", 300));
  const std::string mp3 = pn::join(out_, "long.mp3");
  RunningTool run(ytdlpProgram(), jobArgs(Mode::mp3, out_, jobFile_, link("long.mp4")), env_);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(waitFor([&] { return fileSize(mp3) > 0; })) << run.output();
  run.kill();
  run.wait();
  const std::string output = run.output();
  EXPECT_EQ(linesStarting(output, "[ExtractAudio] Destination: " + mp3).size(), 1u) << output;
  ASSERT_FALSE(contains(output, "Deleting original file")) << "converted before the kill";
  EXPECT_EQ(filesIn(out_), (std::set<std::string>{"long.mp3", "long.mp4"}));
}

// The server itself: ranges, HEAD, failures and paths that try to leave
// the folder.
TEST(MediaServerTest, ServesFilesWithRangesAndRefusesTheRest) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_TRUE(platform::createDirectories(root + "/sub"));
  ASSERT_TRUE(platform::writeFile(root + "/sub/data.ts", "0123456789"));
  ASSERT_TRUE(platform::writeFile(root + "/list.m3u8", "#EXTM3U\n"));
  ASSERT_TRUE(platform::writeFile(dir / "secret.txt", "secret"));
  MediaServer server(root);
  server.setFailure("broken.mp4", 500);

  struct Case {
    std::string method;
    std::string target;
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const std::vector<Case> cases = {
      {"GET", "/sub/data.ts", "", 200, "0123456789", ""},
      {"GET", "/sub/data.ts?x=1", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"GET", "/sub/%64ata.ts", "bytes=7-", 206, "789", "bytes 7-9/10"},
      {"GET", "/sub/data.ts", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"GET", "/sub/data.ts", "bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"GET", "/sub/data.ts", "bytes=10-", 416, "", "bytes */10"},
      {"GET", "/sub/data.ts", "bytes=0-1,4-5", 200, "0123456789", ""},
      {"HEAD", "/sub/data.ts", "", 200, "", ""},
      {"GET", "/missing.mp4", "", 404, "", ""},
      {"GET", "/sub", "", 404, "", ""},
      {"GET", "/broken.mp4", "", 500, "", ""},
      {"GET", "/../secret.txt", "", 404, "", ""},
      {"GET", "/sub/%2e%2e/%2e%2e/secret.txt", "", 404, "", ""},
      {"GET", "/sub%5c..%5c..%5csecret.txt", "", 404, "", ""},
      {"POST", "/sub/data.ts", "", 405, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.range);
    HttpCall call{.method = c.method, .target = c.target};
    if (!c.range.empty()) call.headers.push_back({"Range", c.range});
    const HttpAnswer answer = httpCall(server.port(), call);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.header("Content-Type"), "video/mp2t");
      const std::size_t length = c.method == "HEAD" ? 10 : c.body.size();
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(length));
    }
    EXPECT_EQ(answer.header("Content-Range").value_or(""), c.contentRange);
  }
  EXPECT_EQ(httpCall(server.port(), {.target = "/list.m3u8"}).header("Content-Type"),
            "application/vnd.apple.mpegurl");
  EXPECT_EQ(server.requestCount("sub/data.ts"), 8);  // the POST is refused unread
  EXPECT_EQ(server.requestCount("broken.mp4"), 1);
}

// A delayed or throttled answer still arrives whole, and stopping the
// server does not wait for a throttled answer to finish.
TEST(MediaServerTest, DelayAndThrottleSlowAnswersDown) {
  TempDir dir;
  ASSERT_TRUE(platform::writeFile(dir / "slow.bin", std::string(2000, 'x')));
  ASSERT_TRUE(platform::writeFile(dir / "late.bin", "late"));
  auto server = std::make_unique<MediaServer>(dir.path());
  server->setDelay("late.bin", 200ms);
  server->setThrottle("slow.bin", 4000);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(httpCall(server->port(), {.target = "/late.bin"}).body, "late");
  EXPECT_EQ(httpCall(server->port(), {.target = "/slow.bin"}).body.size(), 2000u);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 600ms);
  // The count follows the last write, which the client may have read first.
  EXPECT_TRUE(waitFor([&] { return server->bytesSent("slow.bin") == 2000u; }));

  server->setThrottle("slow.bin", 10);
  std::thread reader([&] { rawExchange(server->port(), "GET /slow.bin HTTP/1.1\r\n\r\n", 60s); });
  ASSERT_TRUE(waitFor([&] { return server->bytesSent("slow.bin") > 2000u; }));
  server.reset();  // must end the trickle instead of waiting minutes
  reader.join();
}

}  // namespace
}  // namespace orl::test
