// The verified download through the real HTTPS client against a loopback
// HTTPS server that answers for github.com and www.gyan.dev.

#include "setup/verified_download.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "core/managed_path.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/https_server.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

std::string sha256Hex(std::string_view data) { return toHex(platform::sha256(data)); }

std::string payload(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return data;
}

using Answer = test::HttpsTestServer::Answer;
const std::string kRelease = "https://github.com/yt-dlp/yt-dlp/releases/download/v/yt-dlp.bin";

struct Report {
  std::int64_t received;
  std::int64_t total;
};

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  }

  test::TempDir dir;
  test::HttpsTestServer server;
  std::atomic<bool> uninstalling{false};
  std::vector<Report> reports;
  const std::string body = payload(300 * 1024);
  const std::string target = dir / "app/bin/tool.bin";

  Result<void> fetch(const std::string& url, const std::string& digest,
                     std::chrono::milliseconds timeLimit = kDownloadTimeLimit,
                     const std::string& to = {}) {
    const auto& hosts = builtInDownloadSources().allowedHosts;
    const auto client = makeDownloadClient(hosts, server.transport(), timeLimit);
    return downloadWithClient(
        url, to.empty() ? target : to, digest,
        [this](std::int64_t received, std::int64_t total, double) {
          reports.push_back({received, total});
        },
        &client, DownloadGuards{uninstalling, hosts, timeLimit});
  }

  // Nothing of a download may stay beside the target but the target.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& name : platform::folderEntries(pn::parent(target))) {
      if (name.starts_with(".orl-")) found.push_back(name);
    }
    return found;
  }
};

TEST_F(VerifiedDownloadTest, FollowsAllowedRedirectsAndMovesTheVerifiedFileInPlace) {
  Answer file;
  file.body = body;
  server.route("/asset", file);
  server.route(
      "/yt-dlp/yt-dlp/releases/download/v/yt-dlp.bin",
      test::HttpsTestServer::redirect("https://objects.githubusercontent.com:443/asset?sig=1"));

  // The pinned digest may be written in upper case.
  std::string digest = sha256Hex(body);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto fetched = fetch(kRelease, digest);
  ASSERT_TRUE(fetched) << fetched.error().message;

  EXPECT_EQ(platform::readFile(target, 1 << 20).value_or(""), body);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].tunnel, "github.com:443");
  EXPECT_EQ(seen[1].tunnel, "objects.githubusercontent.com:443");
  EXPECT_EQ(seen[1].target, "/asset?sig=1");
  for (const auto& s : seen) EXPECT_EQ(s.userAgent, "Orlinde/1.0");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().received, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(reports.back().total, static_cast<std::int64_t>(body.size()));
}

TEST_F(VerifiedDownloadTest, ReplacesAnExistingTargetAndCreatesMissingFolders) {
  Answer file;
  file.body = body;
  server.route("/yt-dlp/yt-dlp/releases/download/v/yt-dlp.bin", file);
  ASSERT_TRUE(platform::createDirectories(pn::parent(target)));
  ASSERT_TRUE(platform::writeFile(target, "old tool"));
  ASSERT_TRUE(fetch(kRelease, sha256Hex(body)));
  EXPECT_EQ(platform::readFile(target, 1 << 20).value_or(""), body);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  const std::string deeper = dir / "app/new/deeper/tool.bin";
  ASSERT_TRUE(fetch(kRelease, sha256Hex(body), kDownloadTimeLimit, deeper));
  EXPECT_EQ(platform::readFile(deeper, 1 << 20).value_or(""), body);
}

// Each refusal leaves the old target as it was and nothing beside it.
TEST_F(VerifiedDownloadTest, RefusalsKeepTheTargetAndLeaveNothingBehind) {
  Answer file;
  file.body = body;
  server.route("/file", file);
  Answer missing;
  missing.status = 404;
  missing.body = "gone";
  server.route("/missing", missing);
  Answer tooLong = file;
  tooLong.contentLength = 104857601;
  server.route("/too-long", tooLong);
  Answer shortened = file;
  shortened.contentLength = body.size() - 1000;  // the server sends more than it announced
  server.route("/shortened", shortened);
  Answer broken = file;
  broken.dropAfter = 100 * 1024;
  server.route("/broken", broken);
  Answer promised = file;
  promised.contentLength = body.size() + 5000;  // the connection ends before the promise
  server.route("/promised", promised);
  Answer notAnExecutable = file;
  server.route("/tool.EXE", notAnExecutable);

  const std::string good = sha256Hex(body);
  const std::string host = "https://github.com";
  struct Case {
    std::string url;
    std::string digest;
    std::string error;  // the whole text, or a part of it when partly the library's
    bool exact = true;
  };
  const Case cases[] = {
      {host + "/file", "", "no trusted digest is configured for this download"},
      {host + "/file", good.substr(1), "no trusted digest is configured for this download"},
      {host + "/file", "x" + good.substr(1), "invalid pinned digest"},
      {"http://github.com/file", good, "download URL must use an approved HTTPS source"},
      {"https://user@github.com/file", good, "download URL must use an approved HTTPS source"},
      {"https://github.com:8443/file", good, "download URL must use an approved HTTPS source"},
      {"https://example.com/file", good, "download URL must use an approved HTTPS source"},
      {"github.com/file", good, "download URL must use an approved HTTPS source"},
      {host + "/missing", good, "server returned 404 Not Found"},
      {host + "/too-long", good, "download exceeds size limit"},
      {host + "/file", sha256Hex("other"), "download SHA-256 did not match the pinned release"},
      {host + "/shortened", good, "download SHA-256 did not match the pinned release"},
      {host + "/broken", good, "HTTPS request failed", false},
      {host + "/promised", good, "HTTPS request failed", false},
      {host + "/tool.EXE", good, "download is not a valid Windows executable"},
  };
  ASSERT_TRUE(platform::createDirectories(pn::parent(target)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(platform::writeFile(target, "old tool"));
    const std::string to = c.url.ends_with(".EXE") ? pn::join(pn::parent(target), "tool.EXE") : "";
    auto result = fetch(c.url, c.digest, kDownloadTimeLimit, to);
    ASSERT_FALSE(result);
    if (c.exact) {
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    }
    EXPECT_EQ(platform::readFile(target, 1 << 20).value_or(""), "old tool");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(VerifiedDownloadTest, RedirectsStayOnApprovedHttpsHostsAndStopAfterSeven) {
  Answer file;
  file.body = body;
  server.route("/end", file);
  // /hopN redirects N more times before reaching /end, over the allowed hosts.
  const std::vector<std::string> hosts = {"github.com",
                                          "objects.githubusercontent.com",
                                          "github-releases.githubusercontent.com",
                                          "release-assets.githubusercontent.com",
                                          "gyan.dev",
                                          "www.gyan.dev"};
  for (int n = 1; n <= 8; ++n) {
    const std::string next = n == 1 ? "/end" : "/hop" + std::to_string(n - 1);
    server.route("/hop" + std::to_string(n),
                 test::HttpsTestServer::redirect("https://" + hosts[n % hosts.size()] + next,
                                                 300 + (n % 2 ? 1 : 7)));
  }
  const std::string digest = sha256Hex(body);
  EXPECT_TRUE(fetch("https://github.com/hop7", digest));
  auto eighth = fetch("https://github.com/hop8", digest);
  ASSERT_FALSE(eighth);
  EXPECT_NE(eighth.error().message.find("unsafe or excessive redirect"), std::string::npos);

  const std::string refused[] = {"http://github.com/end", "https://example.com/end",
                                 "https://github.com:8443/end", "https://user@github.com/end",
                                 "https://user:pw@www.gyan.dev/end"};
  for (const auto& to : refused) {
    SCOPED_TRACE(to);
    server.route("/away", test::HttpsTestServer::redirect(to));
    const std::size_t before = server.requests().size();
    auto result = fetch("https://github.com/away", digest);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("unsafe or excessive redirect"), std::string::npos);
    EXPECT_EQ(server.requests().size(), before + 1) << "the refused address was requested";
  }
  // A relative Location stays on the host that sent it.
  server.route("/relative", test::HttpsTestServer::redirect("/end"));
  EXPECT_TRUE(fetch("https://www.gyan.dev/relative", digest));
  EXPECT_EQ(server.requests().back().tunnel, "www.gyan.dev:443");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(VerifiedDownloadTest, SizeLimitsApplyToAnnouncedAndReceivedBytes) {
  // Announced exactly at the limit passes the check made before any byte
  // is written; the connection then ends early, which is another error.
  Answer atLimit;
  atLimit.body = body;
  atLimit.contentLength = 104857600;
  server.route("/at-limit", atLimit);
  auto passed = fetch("https://github.com/at-limit", sha256Hex(body));
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error().message.starts_with("HTTPS request failed")) << passed.error().message;

  // Without a length, the running total is capped: 100 MiB and one byte.
  const std::string big = dir / "big.bin";
  {
    auto file = platform::writeFile(big, std::string(104857601, 'x'));
    ASSERT_TRUE(file);
  }
  Answer unannounced;
  unannounced.file = big;
  unannounced.announceLength = false;
  server.route("/unannounced", unannounced);
  reports.clear();
  auto grown = fetch("https://github.com/unannounced", sha256Hex("x"));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message, "download exceeds size limit");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().total, -1);

  // A small body without a length arrives whole, its total unknown.
  Answer small;
  small.body = body;
  small.announceLength = false;
  server.route("/small", small);
  reports.clear();
  ASSERT_TRUE(fetch("https://www.gyan.dev/small", sha256Hex(body)));
  EXPECT_EQ(reports.back().received, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(reports.back().total, -1);
}

TEST_F(VerifiedDownloadTest, AnUninstallOrTheTimeLimitEndsAStalledTransfer) {
  Answer stalled;
  stalled.body = body;
  stalled.dropAfter = 64 * 1024;
  stalled.stall = true;
  server.route("/stall", stalled);

  std::thread uninstall([this] {
    test::waitFor([this] { return server.requests().size() == 1; });
    uninstalling = true;
  });
  auto cancelled = fetch("https://github.com/stall", sha256Hex(body));
  uninstall.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "the transfer was canceled");
  EXPECT_FALSE(platform::pathExists(target));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  uninstalling = false;
  auto late = fetch("https://github.com/stall", sha256Hex(body), std::chrono::milliseconds(1500));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the transfer timed out");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(VerifiedDownloadTest, OnlyTheTrustedCertificateAndTheRightNamesAreAccepted) {
  Answer file;
  file.body = body;
  server.route("/file", file);
  const auto& hosts = builtInDownloadSources().allowedHosts;
  const auto refusedWith = [&](const platform::HttpsTransport& transport) {
    const auto client = makeDownloadClient(hosts, transport);
    auto refused = downloadWithClient("https://github.com/file", target, sha256Hex(body), {},
                                      &client, DownloadGuards{uninstalling, hosts});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("HTTPS request failed"))
        << refused.error().message;
  };
  // The system's authorities do not know the test one: no request is sent.
  const std::string proxy = server.transport().proxy;
  refusedWith({.proxy = proxy});
  EXPECT_EQ(server.requests().size(), 0u);
  // Nor is an authority of the same name with another key trusted in its
  // place (WinHTTP's check of it comes once the answer is in).
  refusedWith({.proxy = proxy, .trustedCertificateFile = test::testCertificates().strangerCaFile});

  // A name the certificate does not carry is refused even with the test
  // authority trusted and the host allowed.
  const std::vector<std::string> withStranger = {"github.com", "stranger.example"};
  const auto trusting = makeDownloadClient(withStranger, server.transport());
  auto wrongName = downloadWithClient("https://stranger.example/file", target, sha256Hex(body), {},
                                      &trusting, DownloadGuards{uninstalling, withStranger});
  ASSERT_FALSE(wrongName);
  EXPECT_TRUE(wrongName.error().message.starts_with("HTTPS request failed"));
  EXPECT_FALSE(platform::pathExists(target));
}

#ifndef _WIN32
// The program's own download takes its pins and trust from nothing but
// itself: the environment variables that steer OpenSSL and curl tools do
// not make it trust the test authority.
TEST_F(VerifiedDownloadTest, TheProgramsOwnDownloadIgnoresTrustFromTheEnvironment) {
  Answer file;
  file.body = body;
  server.route("/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux", file);
  core::RunState state;
  state.paths.appDir = dir / "app";
  const std::string ca = test::testCertificates().caFile;
  const std::string proxy = "http://" + server.transport().proxy;
  const std::pair<const char*, std::string> env[] = {{"SSL_CERT_FILE", ca},
                                                     {"SSL_CERT_DIR", pn::parent(ca)},
                                                     {"CURL_CA_BUNDLE", ca},
                                                     {"https_proxy", proxy},
                                                     {"HTTPS_PROXY", proxy}};
  for (const auto& [name, value] : env) ASSERT_TRUE(platform::setEnv(name, value));
  auto result = download(state, kYtdlpReleaseURL, pn::join(state.paths.appDir, "bin/yt-dlp"));
  for (const auto& [name, value] : env) (void)platform::setEnv(name, "");
  ASSERT_FALSE(result);
  // The system's proxy setting is honoured, so the connection reached the
  // test server, whose certificate was then refused.
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(server.requests().size(), 0u);
}

#else
// Windows keeps its proxy and trust settings in the system, not in the
// environment: the variables that steer curl and OpenSSL tools neither send
// the program's own download to the test server nor make it trust the test
// authority.
TEST_F(VerifiedDownloadTest, TheProgramsOwnDownloadIgnoresProxyAndTrustFromTheEnvironment) {
  Answer file;
  file.body = body;
  const std::string path = "/yt-dlp/yt-dlp/releases/download/v/orlinde-test.bin";
  server.route(path, file);
  // The system's transport, with a pin for an address no real server has.
  DownloadSources sources = builtInDownloadSources();
  sources.pinnedDigests = {{"https://github.com" + path, sha256Hex(body)}};
  core::RunState state;
  state.paths.appDir = dir / "app";
  const std::string ca = test::testCertificates().caFile;
  const std::string proxy = "http://" + server.transport().proxy;
  Result<void> result;
  {
    test::EnvOverride env;
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) env.set(name, ca);
    env.set("SSL_CERT_DIR", pn::parent(ca));
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
      env.set(name, proxy);
    }
    result = download(state, "https://github.com" + path, pn::join(state.paths.appDir, "tool.bin"),
                      {}, sources);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(platform::pathExists(pn::join(state.paths.appDir, "tool.bin")));
}
#endif

TEST(DownloadTest, TheTargetMustLieInsideTheApplicationFolderAndTheAddressBePinned) {
  test::TempDir dir;
  core::RunState state;
  state.paths.appDir = dir / "app";
  auto outside = download(state, kYtdlpReleaseURL, dir / "elsewhere/yt-dlp");
  ASSERT_FALSE(outside);
  EXPECT_EQ(
      outside.error().message,
      core::validateManagedPath(state.paths.appDir, dir / "elsewhere/yt-dlp").error().message);
  auto unpinned = download(state, std::string(kYtdlpReleaseURL) + "?", dir / "app/bin/yt-dlp");
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().message, "no trusted digest is configured for this download");
  EXPECT_FALSE(platform::pathExists(dir / "app"));
}

TEST(TrustedDownloadURLTest, AcceptsOnlyHttpsToAnAllowedHostOnPort443) {
  const auto& hosts = builtInDownloadSources().allowedHosts;
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/a", true},
      {"HTTPS://GitHub.COM/a", true},
      {"https://github.com:443/a", true},
      {"https://release-assets.githubusercontent.com/a?x=1", true},
      {"https://gyan.dev/a", true},
      {"https://www.gyan.dev/a", true},
      {"http://github.com/a", false},
      {"https://github.com:8443/a", false},
      {"https://github.com:/a", true},  // an empty port is the default one
      {"https://u@github.com/a", false},
      {"https://:@github.com/a", false},
      {"https://github.com.evil.example/a", false},
      {"https://evilgithub.com/a", false},
      {"https://git%68ub.com/a", false},
      {"https://github.com%2F@evil.example/a", false},
      {"https://api.github.com/a", false},
      {"ftp://github.com/a", false},
      {"//github.com/a", false},
      {"https:///a", false},
  };
  for (const auto& [url, trusted] : cases) {
    EXPECT_EQ(trustedDownloadURL(parseUrl(url), hosts), trusted) << url;
  }
  EXPECT_FALSE(trustedDownloadURL(std::nullopt, hosts));
}

TEST(FileSHA256Test, StreamsTheFileThroughSha256) {
  test::TempDir dir;
  const std::string data = payload(200 * 1024 + 7);
  ASSERT_TRUE(platform::writeFile(dir / "f", data));
  EXPECT_EQ(fileSHA256(dir / "f").value_or(""), sha256Hex(data));
  ASSERT_TRUE(platform::writeFile(dir / "empty", ""));
  EXPECT_EQ(fileSHA256(dir / "empty").value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(fileSHA256(dir / "missing"));
}

}  // namespace
}  // namespace orl::setup
