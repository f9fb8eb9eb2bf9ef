// The test build of Orlinde.exe on a new computer under Wine: the terms
// accepted through its API, setup fetching yt-dlp.exe, the FFmpeg archive
// and the JavaScript runtime's archive through WinHTTP from the loopback
// HTTPS server, the three programs unpacked and swapped in with the marker,
// and the state reporting ready; then the Update button installing the
// newest yt-dlp release, signed by a key the test build trusts, through
// WinHTTP as well. (Linux runs the same first run in Chromium,
// tests/browser/first_run.test.mjs, and the update in
// tests/integration/ytdlp_update_test.cpp.)

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/url.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/verified_download.h"
#include "support/download_sources_file.h"
#include "support/https_server.h"
#include "support/orlinde_instance.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "windows_programs.h"

namespace orl::test {
namespace {

namespace pn = orl::pathnames;
constexpr std::uint16_t kPort = 47653;
const std::string kHost = "127.0.0.1:47653";
const std::string kOrigin = "http://127.0.0.1:47653";

HttpsTestServer::Answer serving(std::string body) {
  HttpsTestServer::Answer answer;
  answer.body = std::move(body);
  return answer;
}

TEST(FirstRunProgram, TheTestBuildInstallsTheToolsAndReportsReady) {
  if (pn::native() != pn::Flavour::windows) {
    GTEST_SKIP() << "Linux runs the first run in Chromium";
  }
  HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  const std::string x64 = windowsX64Program();
  if (x64.empty()) GTEST_SKIP() << "no mingw-w64 compiler made the Windows test programs";
  if (!portFree(kPort)) GTEST_SKIP() << "port 47653 is in use by another program";

  TempDir dir;
  const std::string ytdlp = x64 + "yt-dlp";
  const std::string archive =
      makeZip({{"ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe", x64 + "ff"},
               {"ffmpeg-9.0.2-essentials_build/bin/ffprobe.exe", x64 + "fp"}})
          .bytes;
  const std::string deno =
      platform::readFile(pn::join(helperDir(), ORL_FAKE_DENO_NAME), 1 << 24).value_or("");
  ASSERT_FALSE(deno.empty());
  const std::string denoArchive = makeZip({{"deno.exe", deno}}).bytes;
  server.route(parseUrl(setup::kYtdlpReleaseURL)->path, serving(ytdlp));
  server.route(parseUrl(setup::kFFmpegArchiveURL)->path, serving(archive));
  server.route(parseUrl(setup::kDenoArchiveURL)->path, serving(denoArchive));
  const auto transport = server.transport();
  const std::string sources = dir / "sources.txt";
  // The newer release scripts/wine-tests made, when it could.
  const std::string signedRelease = platform::getEnv("ORL_TEST_SIGNED_RELEASE");
  ASSERT_TRUE(platform::writeFile(
      sources,
      downloadSourcesText(transport, {{setup::kYtdlpReleaseURL, ytdlp},
                                      {setup::kFFmpegArchiveURL, archive},
                                      {setup::kDenoArchiveURL, denoArchive}}) +
          (signedRelease.empty() ? ""
                                 : "release-key " + pn::join(signedRelease, "key.asc") + "\n")));
  for (const char* folder : {"Local", "Roaming", "Profile", "Temp"}) {
    ASSERT_TRUE(platform::createDirectories(dir / folder));
  }

  std::vector<std::string> environment = platform::environmentList();
  for (const std::string& entry : std::vector<std::string>{
           "LOCALAPPDATA=" + dir / "Local", "APPDATA=" + dir / "Roaming",
           "USERPROFILE=" + dir / "Profile", "OneDrive=", "TEMP=" + dir / "Temp",
           "TMP=" + dir / "Temp", "ORL_NOWINDOW=1", "ORL_TEST_DOWNLOAD_SOURCES=" + sources}) {
    environment.push_back(entry);
  }
  platform::StartOptions options;
  options.environment = environment;
  options.endsWithProgram = true;
  auto program = platform::startProcess(pn::join(helperDir(), "Orlinde-test.exe"), {}, options);
  ASSERT_TRUE(program);
  struct EndProgram {
    platform::Process& p;
    ~EndProgram() { p.killTree(); }
  } end{*program};
  ASSERT_TRUE(waitForPing(kPort, std::chrono::seconds(60)));
  const std::string token = tokenFromPage(httpCall(kPort, {.target = "/"}).body);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", kHost},
      {"Origin", kOrigin},
      {"X-ORL-Capability", token},
      {"Content-Type", "application/json"}};
  const auto accepted = httpCall(kPort, {.method = "POST",
                                         .target = "/api/agreement/accept",
                                         .headers = headers,
                                         .body = R"({"terms":true,"responsible":true})"});
  ASSERT_EQ(accepted.body, "{\"ok\":true}\n");

  nlohmann::json state;
  const bool ready = waitFor(
      [&] {
        state = nlohmann::json::parse(
            httpCall(kPort, {.target = "/api/state", .headers = headers}).body, nullptr, false);
        return state.is_object() && state["ready"] == true;
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(ready) << state.dump();
  EXPECT_EQ(state["setup"]["error"], "");
  for (const auto& item : state["setup"]["items"]) EXPECT_EQ(item["status"], "done") << item;

  const std::string app = dir / "Local\\Orlinde";
  EXPECT_EQ(platform::readFile(pn::join(app, "bin\\yt-dlp.exe"), 1 << 24).value_or(""), ytdlp);
  EXPECT_EQ(platform::readFile(pn::join(app, "bin\\ffmpeg.exe"), 1 << 24).value_or(""), x64 + "ff");
  EXPECT_EQ(platform::readFile(pn::join(app, "bin\\ffprobe.exe"), 1 << 24).value_or(""),
            x64 + "fp");
  EXPECT_EQ(platform::readFile(pn::join(app, "bin\\deno.exe"), 1 << 24).value_or(""), deno);
  EXPECT_EQ(state["setup"]["items"].size(), 4u);
  EXPECT_TRUE(platform::pathExists(pn::join(app, "installed.flag")));
  EXPECT_TRUE(platform::pathExists(pn::join(app, "Orlinde.exe")))
      << "the program copied itself to the installed place";
  for (const auto& name : platform::folderEntries(pn::join(app, "bin"))) {
    EXPECT_FALSE(name.starts_with(".orl-")) << name;
  }
  // Every request went through the proxy to the pinned hosts.
  EXPECT_EQ(server.requests().size(), 3u);

  if (signedRelease.empty()) GTEST_SKIP() << "no signed release (ORL_TEST_SIGNED_RELEASE)";
  const std::string newest =
      platform::readFile(pn::join(signedRelease, "yt-dlp.exe"), 1 << 24).value_or("");
  ASSERT_FALSE(newest.empty());
  const std::string release = "/yt-dlp/yt-dlp/releases/download/2026.12.01/";
  server.route(
      "/yt-dlp/yt-dlp/releases/latest",
      HttpsTestServer::redirect("https://github.com/yt-dlp/yt-dlp/releases/tag/2026.12.01"));
  for (const char* name : {"SHA2-256SUMS", "SHA2-256SUMS.sig", "yt-dlp.exe"}) {
    server.route(release + name,
                 serving(platform::readFile(pn::join(signedRelease, name), 1 << 24).value_or("")));
  }
  const auto updated =
      httpCall(kPort, {.method = "POST", .target = "/api/update", .headers = headers, .body = "{}"},
               std::chrono::seconds(120));
  EXPECT_EQ(updated.body,
            "{\"message\":\"yt-dlp 2026.12.01, the newest verified release, is installed.\","
            "\"version\":\"2026.12.01\"}\n");
  EXPECT_TRUE(platform::readFile(pn::join(app, "bin\\yt-dlp.exe"), 1 << 24).value_or("") == newest)
      << "the newest release is not in place";
  for (const auto& name : platform::folderEntries(pn::join(app, "bin"))) {
    EXPECT_FALSE(name.starts_with(".orl-")) << name;
  }
}

}  // namespace
}  // namespace orl::test
