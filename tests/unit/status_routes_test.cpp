/*
 * Drives the state and ping handlers directly with made-up requests and checks the JSON or text
 * they answer. The fixture holds one app context over a temporary folder; a test changes that
 * context or the files on disk, then asks again through answer(), which also checks what the state
 * answers have in common. Readiness is tested by meeting its conditions one after another and then
 * breaking them singly.
 */
#include "server/status_routes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/files.h"
#include "server/app_context.h"
#include "setup/setup_state.h"
#include "support/fake_request.h"
#include "support/test_support.h"

namespace orl::server {
namespace {

struct StateFixture : ::testing::Test {
  // Declared before app, so it is destroyed after it and outlives whatever app holds on its paths.
  test::TempDir tmp;
  server::AppContext app;

  StateFixture() {
    app.state.paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
    app.output.loadConfig(tmp / "Downloads");
  }

  // Empty files are enough to count as installed tools. Write results are dropped, so a failed
  // write shows up later as a state that is not ready.
  void installTools() {
    (void)platform::createDirectories(app.state.paths.binDir);
    for (const auto& tool : setup::toolPaths(app.state.paths)) (void)platform::writeFile(tool, "");
    (void)platform::writeFile(app.state.paths.setupMarker, "");
  }

  // Builds a new handler and request on every call, so changes made to app between calls show in
  // the next answer.
  nlohmann::ordered_json answer() {
    auto req = test::makeRequest("GET", "/api/state");
    http::Response res;
    stateHandler(app)(req, res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.body.back(), '\n');
    return nlohmann::ordered_json::parse(res.body);
  }
};

TEST_F(StateFixture, FreshStartHasEveryMemberInOrder) {
  const auto expected = nlohmann::ordered_json::parse(R"({
    "active":0,"agreementAccepted":false,"agreementVersion":"v1","appName":"Orlinde",
    "appVersion":"1.0","awaitChoice":false,"company":"Velmora","historyUnreadable":0,"installDir":"","keepHistory":true,
    "keepTestedYtdlp":false,
    "maker":"Javrik",
    "mode":"app","outdir":"","ready":false,"setup":{"error":"","items":[],"running":false},
    "updating":false,"welcome":false})");
  auto got = answer();
  auto want = expected;
  want["installDir"] = app.state.paths.appDir;
  want["outdir"] = tmp / "Downloads";
  // Comparing the dumped text makes member order count. Assigning the two paths above keeps their
  // places, since both keys already exist in the ordered object.
  EXPECT_EQ(got.dump(), want.dump());
}

TEST_F(StateFixture, ReadyNeedsTermsToolsAndMarkerAndNoSetup) {
  installTools();
  EXPECT_FALSE(answer()["ready"]);  // terms not accepted
  app.state.agreementAccepted = true;
  auto ready = answer();
  EXPECT_TRUE(ready["ready"]);
  // The tools' versions close the object; these tools tell none, so
  // yt-dlp's is neither the tested release nor a newer one.
  std::vector<std::string> tail;
  // ordered_json iterates in the order of the text, so the last four keys are the last four
  // members sent.
  for (auto it = std::prev(ready.end(), 4); it != ready.end(); ++it) tail.push_back(it.key());
  EXPECT_EQ(tail, (std::vector<std::string>{"deno", "ffmpeg", "ytdlp", "ytdlpRelease"}));
  for (const auto& key : tail) EXPECT_EQ(ready[key], "") << key;

  app.state.updating = true;
  auto updating = answer();
  EXPECT_TRUE(updating["updating"]);
  // During an update the versions are left out altogether, not sent empty as above.
  for (const char* key : {"deno", "ffmpeg", "ytdlp", "ytdlpRelease"}) {
    EXPECT_FALSE(updating.contains(key)) << key;
  }
  app.state.updating = false;

  // The whole number 42 comes back as 42.0 because the percentage is written as a floating-point
  // value.
  app.setup.replace(
      {.running = true,
       .error = "",
       .items = {{"yt-dlp", "downloading", 42, "1 MB"}, {"FFmpeg", "waiting", 0, ""}}});
  auto running = answer();
  EXPECT_FALSE(running["ready"]);
  EXPECT_EQ(
      running["setup"].dump(),
      R"({"error":"","items":[{"name":"yt-dlp","status":"downloading","percent":42.0,"detail":"1 MB"},)"
      R"({"name":"FFmpeg","status":"waiting","percent":0.0,"detail":""}],"running":true})");
  // With setup cleared, updating off and the terms accepted, the marker removed next is the one
  // condition left to fail.
  app.setup.replace({});

  // Setup and the update say when they change the tools.
  (void)platform::removeFile(app.state.paths.setupMarker);
  app.installed.refresh();
  EXPECT_FALSE(answer()["ready"]);
}

// The JavaScript runtime deleted by hand after setup: the state still
// answers, ready, with no version for it.
TEST_F(StateFixture, AMissingJavaScriptRuntimeHasAnEmptyVersion) {
  installTools();
  (void)platform::removeFile(app.state.paths.deno);
  app.state.agreementAccepted = true;
  auto state = answer();
  EXPECT_TRUE(state["ready"]);
  EXPECT_EQ(state["deno"], "");
}

TEST_F(StateFixture, ToolsChangedBehindItsBackAreNoticedWithinASecond) {
  installTools();
  app.state.agreementAccepted = true;
  EXPECT_TRUE(answer()["ready"]);
  (void)platform::removeFile(setup::toolPaths(app.state.paths).front());
  // No refresh() here: the change must be noticed by asking repeatedly. Ten seconds leaves room
  // for a slow machine.
  EXPECT_TRUE(test::waitFor([&] { return !answer()["ready"]; }, std::chrono::seconds(10)));
}

TEST_F(StateFixture, StateCountsAsActivity) {
  // Idle time must build up first: from 20 ms or more, a reset by the request shows as a smaller
  // value.
  ASSERT_TRUE(test::waitFor(
      [&] { return app.state.activity.sinceLast() > std::chrono::milliseconds(20); }));
  const auto before = app.state.activity.sinceLast();
  answer();
  EXPECT_LT(app.state.activity.sinceLast(), before);
}

TEST_F(StateFixture, PingAnswersTheProductId) {
  auto req = test::makeRequest("GET", "/api/ping");
  http::Response res;
  pingHandler(app)(req, res);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.body, "orlinde");
  EXPECT_FALSE(res.headers.has("Content-Type"));
  EXPECT_FALSE(res.headers.has("Cache-Control"));
}

TEST_F(StateFixture, OutdirFollowsSetFolder) {
  ASSERT_TRUE(app.output.setFolder(tmp / "elsewhere"));
  EXPECT_EQ(answer()["outdir"], tmp / "elsewhere");
}

}  // namespace
}  // namespace orl::server
