// What the platform's HTTPS backend hands over from an answer, beyond what
// the verified download looks at: the reason phrase as the server wrote it,
// the announced length or none, a Location outside a redirect, and the body
// in pieces of at most one read buffer. A head acted on before its body,
// stalls, where a checked address connects to, and how a failed network
// reads to the user.

#include "platform/https_client.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "common/url.h"
#include "platform/environment.h"
#include "platform/files.h"
// The address parse the backends connect by is the platform's own, tested here.
#include "platform/https_exchange.h"
#include "setup/verified_download.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "tools/user_sentence.h"

namespace orl::platform {
namespace {

using Answer = test::HttpsTestServer::Answer;
using Clock = std::chrono::steady_clock;

struct Fetched {
  Result<void> result;
  HttpsResponseHead head;
  std::string body;
};

// One GET through the client; onHead refuses what the verified download
// refuses: a status other than 200 and an announced length over 1 MiB.
Fetched fetch(const HttpsClient& client, const std::string& url,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
  Fetched f;
  HttpsContext context(Clock::now() + limit);
  f.result = client.get(
      {.url = url}, context,
      [&](const HttpsResponseHead& head) -> Result<void> {
        f.head = head;
        if (head.status != 200) return fail("server returned " + head.statusText);
        if (head.contentLength > (1 << 20)) return fail("download exceeds size limit");
        return {};
      },
      [&](std::span<const char> piece) -> Result<void> {
        f.body.append(piece.data(), piece.size());
        return {};
      });
  return f;
}

std::string errorOf(const Fetched& f) { return f.result ? "" : f.result.error().message; }

TEST(HttpsClientTest, HandsOverTheHeadAsSentAndTheBodyInBoundedPieces) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  std::string body(200 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);

  struct Case {
    std::string origin;
    std::string path;
    int status;
    std::string reason;  // as the server writes it
    bool announceLength;
    std::string location;
    std::string statusText;  // what the head says
  };
  const Case cases[] = {
      {"https://github.com", "/own-words", 200, "Fine Indeed", false, "", "200 Fine Indeed"},
      // A blank phrase is none: the standard one, or the bare code. An empty
      // port is the default one.
      {"https://github.com:", "/blank", 404, "   ", true, "", "404 Not Found"},
      {"https://github.com", "/unknown", 299, "  ", true, "", "299"},
      {"https://www.gyan.dev:443", "/located", 201, "Created", true, "https://github.com/elsewhere",
       "201 Created"},
  };
  const HttpsClient client(std::chrono::seconds(60), nullptr, server.transport());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::HttpsTestServer::Answer answer;
    answer.status = c.status;
    answer.reason = c.reason;
    answer.body = body;
    answer.announceLength = c.announceLength;
    if (!c.location.empty()) answer.headers = {{"Location", c.location}};
    server.route(c.path, answer);

    HttpsContext context(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    HttpsResponseHead head;
    std::string received;
    std::size_t largest = 0;
    auto got = client.get(
        {.url = c.origin + c.path}, context,
        [&](const HttpsResponseHead& h) -> Result<void> {
          head = h;
          return {};
        },
        [&](std::span<const char> piece) -> Result<void> {
          largest = std::max(largest, piece.size());
          received.append(piece.data(), piece.size());
          return {};
        });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.statusText, c.statusText);
    EXPECT_EQ(head.contentLength, c.announceLength ? static_cast<std::int64_t>(body.size()) : -1);
    EXPECT_EQ(head.location, c.location);
    EXPECT_TRUE(received == body) << received.size() << " bytes";
    EXPECT_LE(largest, kHttpsReadBuffer);
  }
}

// The head is acted on once it is complete, though no body byte follows:
// an error or a redirect does not wait for the time limit.
TEST(HttpsClientTest, ActsOnAHeadFollowedBySilence) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  const auto silentAfterHead = [](Answer answer) {
    answer.dropAfter = 0;
    answer.stall = true;
    return answer;
  };
  Answer missing;
  missing.status = 404;
  missing.body = "no such file";
  Answer huge;
  huge.body = "x";
  huge.contentLength = 2 << 20;
  Answer done;
  done.body = "done";
  server.route("/missing", silentAfterHead(missing));
  server.route("/huge", silentAfterHead(huge));
  server.route("/moved", silentAfterHead(test::HttpsTestServer::redirect("/done")));
  server.route("/done", done);

  const HttpsClient client(
      std::chrono::minutes(10), [](auto&, auto&) { return true; }, server.transport());
  // A limit far beyond what any answer here takes: reaching it is the fault.
  const auto limit = std::chrono::seconds(20);
  EXPECT_EQ(errorOf(fetch(client, "https://github.com/missing", limit)),
            "server returned 404 Not Found");
  EXPECT_EQ(errorOf(fetch(client, "https://github.com/huge", limit)),
            "download exceeds size limit");
  const auto moved = fetch(client, "https://github.com/moved", limit);
  EXPECT_EQ(errorOf(moved), "");
  EXPECT_EQ(moved.body, "done");
}

// Fewer than 1 KiB in the window ends a transfer as stalled, long before
// its time limit; a slow transfer that keeps above that completes.
TEST(HttpsClientTest, EndsAStalledTransferAndLetsASlowSteadyOneFinish) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  const std::string body(16 * 1024, 'b');
  Answer dripping;  // 128 bytes a second: half the limit
  dripping.body = body;
  dripping.pacedPiece = 64;
  dripping.pause = std::chrono::milliseconds(500);
  Answer silent;  // 2 KiB, then nothing
  silent.body = body;
  silent.dropAfter = 2048;
  silent.stall = true;
  Answer steady;  // 2.5 KiB a second: ten times the limit
  steady.body = std::string(6 * 1024, 's');
  steady.pacedPiece = 512;
  steady.pause = std::chrono::milliseconds(200);
  server.route("/dripping", dripping);
  server.route("/silent", silent);
  server.route("/steady", steady);

  const HttpsClient client(std::chrono::minutes(10), nullptr, server.transport(),
                           {.bytes = 1024, .window = std::chrono::seconds(4)});
  // Far beyond the window: without the stall limit, this one ends them.
  const auto limit = std::chrono::seconds(30);
  EXPECT_EQ(errorOf(fetch(client, "https://github.com/dripping", limit)), kHttpsStalled);
  EXPECT_EQ(errorOf(fetch(client, "https://github.com/silent", limit)), kHttpsStalled);
  const auto completed = fetch(client, "https://github.com/steady", limit);
  EXPECT_EQ(errorOf(completed), "");
  EXPECT_EQ(completed.body, steady.body);
}

// The allowlist check and the connection take the same parse of an
// address: a request goes to the host, port and path that were approved,
// and an address no check could approve is not requested at all.
TEST(HttpsClientTest, ConnectsWhereTheCheckedAddressLeads) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  Answer ok;
  ok.body = "ok";
  for (const char* path : {"/", "/x", "/a/%2e%2e/b%2fc", "/a/../b"}) server.route(path, ok);
  const std::vector<std::string> allowed = {"github.com", "[::1]"};
  const HttpsClient client(std::chrono::seconds(60), nullptr, server.transport());

  struct Case {
    std::string url;
    std::string tunnel;  // where the approved request goes; "" when refused
    std::string target;
  };
  const Case cases[] = {
      {"https://github.com?@other.host/", "github.com:443", "/?@other.host/"},
      {"https://github.com#@other.host/", "github.com:443", "/"},
      {"https://github.com:443/x?y=%40other.host", "github.com:443", "/x?y=%40other.host"},
      // Escapes in lower case: libcurl writes their hex digits so (the same octets).
      {"https://github.com/a/%2e%2e/b%2fc", "github.com:443", "/a/%2e%2e/b%2fc"},
      {"https://github.com/a/../b", "github.com:443", "/a/../b"},
      {"https://[::1]/x", "[::1]:443", "/x"},
      {"https://github.com\\@other.host/", "", ""},
      {"https://other.host\\@github.com/", "", ""},
      {"https://other.host\\.github.com/", "", ""},
      {"https://github.com@other.host/", "", ""},
      {"https://user:secret@github.com/", "", ""},
      {"https://github%2Ecom/", "", ""},
      {"https://github.com%2F@other.host/", "", ""},
      {"https://[::1%25lo]/x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseUrl(c.url);
    const bool approved = setup::trustedDownloadURL(parsed, allowed);
    ASSERT_EQ(approved, !c.tunnel.empty());
#ifdef _WIN32
    // Wine's TLS completes no handshake with a server named by an address
    // (IPv4 or IPv6): only the parts handed to WinHTTP are checked here.
    if (approved && parsed->hostKind == UrlHostKind::ipv6) {
      const auto target = httpsTarget(c.url);
      ASSERT_TRUE(target);
      EXPECT_EQ(target->host, "::1");
      EXPECT_TRUE(target->ipv6);
      EXPECT_EQ(target->port, 443);
      EXPECT_EQ(target->pathAndQuery, c.target);
      continue;
    }
#endif
    const std::size_t before = server.requests().size();
    const auto fetched = fetch(client, c.url);
    const auto seen = server.requests();
    if (!approved) {
      // Nothing the check refused reaches a server under another reading.
      EXPECT_FALSE(fetched.result);
      EXPECT_EQ(seen.size(), before);
      continue;
    }
    EXPECT_EQ(errorOf(fetched), "");
    ASSERT_EQ(seen.size(), before + 1);
    const std::string approvedPort = parsed->port.empty() ? "443" : parsed->port;
    EXPECT_EQ(seen.back().tunnel, parsed->host + ":" + approvedPort);
    EXPECT_EQ(seen.back().tunnel, c.tunnel);
    EXPECT_EQ(seen.back().target, c.target);
  }
}

// A port on loopback that takes connections and never says a word, as a
// dropped flow looks in the middle of a TLS handshake.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

// A loopback port that nothing listens on.
std::uint16_t closedPort() {
  SilentListener taken;
  return taken.port();
}

// What the clients say when the network fails reads to the user as a
// network problem, with the client's own words on the line below.
TEST(HttpsClientTest, NetworkFailuresReadAsANetworkProblem) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
  Answer broken;
  broken.body = std::string(64 * 1024, 'x');
  broken.dropAfter = 1000;
  server.route("/broken", broken);
  SilentListener silent;
  const std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";

  const HttpsClient direct(std::chrono::minutes(10), nullptr);
  const HttpsClient proxied(std::chrono::minutes(10), nullptr, server.transport());
  const HttpsClient impatient(std::chrono::minutes(10), nullptr, {},
                              {.bytes = 1024, .window = std::chrono::seconds(3)});
  const std::pair<std::string, std::string_view> cases[] = {
      {errorOf(fetch(direct, "https://orlinde-test.invalid/")), kHttpsNameNotResolved},
      {errorOf(fetch(direct, refused)), kHttpsCannotConnect},
      {errorOf(fetch(proxied, "https://github.com/broken")), kHttpsConnectionLost},
      {errorOf(fetch(impatient, "https://127.0.0.1:" + std::to_string(silent.port()) + "/")),
       kHttpsStalled},
  };
  for (const auto& [error, words] : cases) {
    SCOPED_TRACE(error);
    EXPECT_NE(error.find(words), std::string::npos);
    EXPECT_EQ(tools::userSentence(error),
              "Network problem. Check your internet connection and try again.\n" + error);
  }
}

#ifndef _WIN32
// libcurl would write every session's TLS secrets to the file SSLKEYLOGFILE
// names when it starts. It starts once per process, so the transfer runs in
// a process of its own (the test binary again) that finds the variable set.
TEST(HttpsClientTest, WritesNoTlsSecretsWhereSslKeyLogFileSays) {
  test::HttpsTestServer server;
  if (!server.available()) GTEST_SKIP() << "no HTTPS test server";
  Answer ok;
  ok.body = "ok";
  server.route("/", ok);
  test::TempDir dir;
  const std::string keyLog = dir / "keys.log";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(setEnv("SSLKEYLOGFILE", keyLog));
  EXPECT_EXIT(
      {
        const HttpsClient client(std::chrono::seconds(60), nullptr, server.transport());
        const bool fetched = static_cast<bool>(fetch(client, "https://github.com/").result);
        const bool written = pathExists(keyLog);
        std::filesystem::remove_all(dir.path());
        std::_Exit(fetched && !written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(setEnv("SSLKEYLOGFILE", ""));
}
#endif

}  // namespace
}  // namespace orl::platform
