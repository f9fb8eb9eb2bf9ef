// The first-run and tool routes through the test build of the program:
// the finished-setup screen's close choice, and the yt-dlp update that runs
// one at a time.

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/url.h"
#include "integration/download_instance.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/verified_download.h"
#include "support/https_server.h"

namespace orl::test {
namespace {

class ToolRoutes : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    if (!releases.available()) GTEST_SKIP() << "no HTTPS test server";
    installStandIn();
    const auto transport = releases.transport();
    const std::string sources = sandbox.path("sources.txt");
    const std::string tool =
        platform::readFile(pathnames::join(helperDir(), ORL_FAKE_YTDLP_NAME), 64 << 20)
            .value_or("");
    ASSERT_TRUE(platform::writeFile(sources, "proxy " + transport.proxy + "\nca " +
                                                 transport.trustedCertificateFile + "\npin " +
                                                 setup::kYtdlpReleaseURL + " " +
                                                 toHex(platform::sha256(tool)) + "\n"));
    HttpsTestServer::Answer stalled;
    stalled.body = tool;
    stalled.stall = true;
    releases.route(parseUrl(setup::kYtdlpReleaseURL)->path, stalled);
    start({"ORL_FAKE_YTDLP_SCRIPT=" + scriptFile(), "ORL_TEST_DOWNLOAD_SOURCES=" + sources});
  }

  HttpsTestServer releases;
};

TEST_F(ToolRoutes, OnlyTheExactCloseChoiceEndsTheProgram) {
  for (const char* other : {R"({"action":"CLOSE"})", R"({"action":"open"})", "{}"}) {
    EXPECT_EQ(post("/api/installer/choice", other).body, "{\"ok\":true}\n") << other;
  }
  EXPECT_FALSE(instance->waitForExit(std::chrono::milliseconds(1500)))
      << "another choice leaves the program open";
  EXPECT_EQ(post("/api/installer/choice", R"({"action":"close"})").body, "{\"ok\":true}\n");
  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
}

TEST_F(ToolRoutes, ASecondUpdateWhileOneRunsIsRefusedAtOnce) {
  // The first update waits in its stalled transfer.
  auto first = std::async(std::launch::async, [&] { return post("/api/update", "{}"); });
  ASSERT_TRUE(waitFor([&] { return state()["updating"] == true; }));
  const auto second = post("/api/update", "{}");
  EXPECT_EQ(second.status, 502);
  EXPECT_EQ(second.body,
            "{\"error\":\"yt-dlp could not be updated safely: an update is already running\"}\n");
  instance.reset();
  (void)first.get();
}

}  // namespace
}  // namespace orl::test
