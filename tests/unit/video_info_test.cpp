#include "jobs/video_info.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "server/app_context.h"
#include "server/info_route.h"
#include "support/fake_request.h"
#include "support/test_support.h"

namespace orl::jobs {
namespace {

namespace pn = orl::pathnames;
using namespace std::chrono_literals;

constexpr const char* kUnreadable = "could not read video information";
constexpr const char* kNetwork = "Network problem. Check your internet connection and try again.";
// The stand-in writes its standard error in text mode.
#ifdef _WIN32
constexpr const char* kNewline = "\r\n";
#else
constexpr const char* kNewline = "\n";
#endif

// The preview as the page receives it (member order included), or the error.
std::string preview(std::string_view document) {
  auto info = readVideoInfo(document);
  return info ? json::toJSON(*info).dump() : "error: " + info.error().message;
}

std::string answer(std::string_view title, std::string_view uploader, std::string_view duration,
                   std::string_view thumb, std::string_view heights) {
  return std::string(R"({"title":")") + std::string(title) + R"(","uploader":")" +
         std::string(uploader) + R"(","duration":")" + std::string(duration) + R"(","thumb":")" +
         std::string(thumb) + R"(","heights":)" + std::string(heights) + "}";
}

TEST(ReadVideoInfo, BuildsThePreview) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"title":"A video","uploader":"Someone","channel":"Chan","duration_string":"1:02:05",
           "duration":3725,"thumbnail":"https://i.example/t.jpg","id":"x","tags":["a"],
           "height":"ignored","formats":[{"height":360,"vcodec":"avc1","url":"u"}]})",
       answer("A video", "Someone", "1:02:05", "https://i.example/t.jpg", "[360]")},
      // Video heights: whole, distinct, largest first; audio only, null and 0 left out.
      {R"({"formats":[{"height":1080,"vcodec":"avc1"},{"height":720.0,"vcodec":"vp9"},
           {"height":1080},{"height":null,"vcodec":"avc1"},{"height":0,"vcodec":"avc1"},
           {"height":480,"vcodec":"none"},{"height":360.7,"vcodec":null},null]})",
       answer("", "", "", "", "[1080,720,360]")},
      {R"({"formats":[{"vcodec":"none","height":480},{"vcodec":"avc1"}]})",
       answer("", "", "", "", "null")},
      {R"({"formats":[]})", answer("", "", "", "", "null")},
      {"{}", answer("", "", "", "", "null")},
      // Duration text from the seconds when yt-dlp gives none.
      {R"({"duration":59.9})", answer("", "", "0:59", "", "null")},
      {R"({"duration":3725.9,"duration_string":""})", answer("", "", "62:05", "", "null")},
      {R"({"duration":0})", answer("", "", "", "", "null")},
      {R"({"duration":null,"duration_string":null})", answer("", "", "", "", "null")},
      // The channel stands in for a missing uploader.
      {R"({"uploader":"","channel":"Chan"})", answer("", "Chan", "", "", "null")},
      {R"({"uploader":null,"channel":"Chan"})", answer("", "Chan", "", "", "null")},
      {"null", answer("", "", "", "", "null")},
  };
  for (const auto& [document, want] : cases) EXPECT_EQ(preview(document), want) << document;
}

TEST(ReadVideoInfo, WrongTypesAndNonDocumentsAreUnreadable) {
  const std::string unreadable = std::string("error: ") + kUnreadable;
  for (const char* document :
       {"", "  \n", "not json", "[]", R"("text")", R"({"title":"a"} {})", R"({"title":"a"} x)",
        R"({"title":5})", R"({"uploader":[]})", R"({"channel":{}})", R"({"duration_string":1})",
        R"({"duration":"61"})", R"({"thumbnail":true})", R"({"formats":{}})",
        R"({"formats":["720p"]})", R"({"formats":[{"height":"720"}]})",
        R"({"formats":[{"vcodec":1}]})", R"({"duration":1e999})", R"({"title":"a")"}) {
    EXPECT_EQ(preview(document), unreadable) << document;
  }
}

// The stand-in yt-dlp in the bin folder of a fresh data folder, with the
// tools-ready latch open unless a test says otherwise.
struct ProbeFixture : ::testing::Test {
  test::TempDir tmp;
  server::AppContext app;
  std::string script = tmp / "script.txt";
  std::string log = tmp / "runs.log";
  std::string pids = tmp / "pids.txt";
  const std::string link = "https://example.com/watch?v=1";

  void SetUp() override {
    if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
    app.state.paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
    ASSERT_TRUE(platform::createDirectories(app.state.paths.binDir));
    std::filesystem::copy_file(pn::join(test::helperDir(), ORL_FAKE_YTDLP_NAME),
                               app.state.paths.ytdlp);
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_SCRIPT", script));
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_LOG", log));
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_PIDS", pids));
    app.state.toolsReady.open();
  }
  void TearDown() override {
    for (const char* name :
         {"ORL_FAKE_YTDLP_SCRIPT", "ORL_FAKE_YTDLP_LOG", "ORL_FAKE_YTDLP_PIDS"}) {
      (void)platform::setEnv(name, "");
    }
  }

  void probeScript(const std::string& commands) {
    ASSERT_TRUE(platform::writeFile(script, "[probe]\n" + commands));
  }
  Result<VideoInfo> probe(const ProbeTimings& timings = {}) {
    return fetchInfo(app.state.toolsReady, app.state.paths, app.toolLock, link, timings);
  }
  std::string runs() { return platform::readFile(log, 1 << 20).value_or(""); }
  std::string failure(const ProbeTimings& timings = {}) {
    auto info = probe(timings);
    EXPECT_FALSE(info) << json::toJSON(*info).dump();
    return info ? "" : info.error().message;
  }
};

TEST_F(ProbeFixture, RunsYtdlpWithExactArgumentsAndDecodesItsAnswer) {
  probeScript(R"(print {"title":"T","uploader":"U","duration":65,"thumbnail":"https://i/t.jpg",)"
              R"("formats":[{"height":720,"vcodec":"avc1"}]})"
              "\n");
  auto info = probe();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(json::toJSON(*info).dump(), answer("T", "U", "1:05", "https://i/t.jpg", "[720]"));
  EXPECT_EQ(runs(),
            "--ignore-config\t--no-playlist\t--dump-single-json\t--no-warnings\t--skip-download\t"
            "--\thttps://example.com/watch?v=1\n");
}

TEST_F(ProbeFixture, FailuresBecomeSentences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The last ERROR line counts, in any letter case.
      {"eprint WARNING: slow\neprint ERROR: Unsupported URL: https://x\n"
       "eprint error: [site] 1: Private video. Sign in if you have access\nexit 1\n",
       "This video is unavailable or private."},
      {"eprint ERROR: [site] 1: Private video\neprint ERROR: Unsupported URL: https://x\nexit 1\n",
       "That link is not supported. Paste a video link."},
      // Without an ERROR line, all of standard error, trimmed.
      {"eprint   Traceback: boom\neprint something else failed\nexit 2\n",
       std::string("Traceback: boom") + kNewline + "something else failed"},
      // An ERROR line with nothing after it does not count.
      {"eprint plain trouble\neprint ERROR:\nexit 1\n",
       std::string("plain trouble") + kNewline + "ERROR:"},
      {"exit 1\n", ""},
      // Errors only matter when the run fails; then the output must decode.
      {"eprint ERROR: ignored\nprint not json\n", kUnreadable},
      {"flood 33554433\n", "video metadata exceeds the allowed size"},
  };
  for (const auto& [commands, want] : cases) {
    probeScript(commands);
    EXPECT_EQ(failure(), want) << commands;
  }
}

TEST_F(ProbeFixture, AToolThatHangsIsEndedAtTheLimit) {
  probeScript("eprint ERROR: Unsupported URL: https://x\nhang\n");
  EXPECT_EQ(failure({.runLimit = 300ms}), kNetwork);
  const std::string pid = platform::readFile(pids, 1024).value_or("");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(test::waitFor([&] { return !platform::processAlive(std::stoll(pid)); }));
}

// A child the tool started (or left behind when it ended) holds its output
// open: at the limit the whole tree ends, the probe answers and the tool
// lock is free again.
TEST_F(ProbeFixture, AChildLeftBehindIsEndedAtTheLimit) {
  probeScript("child\nexit 0\n");
  EXPECT_EQ(failure({.runLimit = 2s}), kNetwork);
  std::vector<std::int64_t> started;
  std::istringstream in(platform::readFile(pids, 1024).value_or(""));
  for (std::int64_t pid; in >> pid;) started.push_back(pid);
  ASSERT_EQ(started.size(), 2u);
  for (auto pid : started) {
    EXPECT_TRUE(test::waitFor([&] { return !platform::processAlive(pid); })) << pid;
  }
  std::unique_lock exclusive(app.toolLock);  // an update could go on now
}

TEST_F(ProbeFixture, NoToolGivesAnEmptyMessage) {
  ASSERT_TRUE(platform::removeFile(app.state.paths.ytdlp));
  EXPECT_EQ(failure(), "");
}

TEST_F(ProbeFixture, WaitsWhileTheToolLockIsHeldAlone) {
  probeScript("print {}\n");
  app.toolLock.lock();
  auto result = std::async(std::launch::async, [&] { return probe(); });
  EXPECT_TRUE(test::waitFor([&] { return app.toolLock.waitingReaders() == 1; }));
  EXPECT_EQ(runs(), "");
  app.toolLock.unlock();
  EXPECT_TRUE(result.get());
  EXPECT_NE(runs(), "");
}

TEST_F(ProbeFixture, AClosedToolsReadyLatchDelaysTheProbe) {
  probeScript("print {}\n");
  server::AppContext waiting;
  waiting.state.paths = app.state.paths;

  // It goes on once the latch opens...
  auto opened = std::async(std::launch::async, [&] {
    return fetchInfo(waiting.state.toolsReady, waiting.state.paths, waiting.toolLock, link,
                     {.toolsReadyWait = 2min});
  });
  waiting.state.toolsReady.open();
  EXPECT_TRUE(opened.get());

  // ...or once the wait is over, when it never opens.
  server::AppContext closed;
  closed.state.paths = app.state.paths;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(fetchInfo(closed.state.toolsReady, closed.state.paths, closed.toolLock, link,
                        {.toolsReadyWait = 300ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// The route, called in process as the server would after the guard.
struct InfoRouteFixture : ProbeFixture {
  http::Response post(const std::string& body) {
    auto req = test::makeRequest("POST", "/api/info", {{"Content-Type", "application/json"}}, body);
    http::Response res;
    server::infoHandler(app)(req, res);
    return res;
  }
};

TEST_F(InfoRouteFixture, RefusesWhatIsNotAFullLink) {
  for (const char* body :
       {R"({"url":5})", "{}", R"({"url":"ftp://example.com/v"})",
        R"({"url":"https://@example.com/v"})", R"({"url":"https://me:pw@example.com/v"})",
        R"({"url":"https://"})", "not json"}) {
    auto res = post(body);
    EXPECT_EQ(res.status, 400u) << body;
    EXPECT_EQ(res.body, "{\"error\":\"Paste a full link that starts with http:// or https://\"}\n")
        << body;
  }
  EXPECT_EQ(runs(), "");  // yt-dlp never ran
}

TEST_F(InfoRouteFixture, AnswersThePreviewOrTheSentence) {
  probeScript(R"(print {"title":"Cats <3 & dogs","channel":"Pets","duration":125.5,)"
              R"("thumbnail":"https://i.example/t.jpg",)"
              R"("formats":[{"height":720,"vcodec":"vp9"},{"height":1080,"vcodec":"avc1"}]})"
              "\n");
  auto ok = post(R"({"url":"  https://example.com/watch?v=1 "})");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok.body, R"({"title":"Cats \u003c3 \u0026 dogs","uploader":"Pets","duration":"2:05",)"
                     R"("thumb":"https://i.example/t.jpg","heights":[1080,720]})"
                     "\n");
  EXPECT_TRUE(runs().ends_with("\t--\thttps://example.com/watch?v=1\n"));  // used trimmed

  probeScript("eprint ERROR: Unsupported URL: https://example.com/\nexit 1\n");
  auto refused = post(R"({"url":"https://example.com/"})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, "{\"error\":\"That link is not supported. Paste a video link.\"}\n");
}

}  // namespace
}  // namespace orl::jobs
