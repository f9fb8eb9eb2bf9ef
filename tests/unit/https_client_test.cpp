// What the platform's HTTPS backend hands over from an answer, beyond what
// the verified download looks at: the reason phrase as the server wrote it,
// the announced length or none, a Location outside a redirect, and the body
// in pieces of at most one read buffer.

#include "platform/https_client.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/https_server.h"

namespace orl::platform {
namespace {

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

}  // namespace
}  // namespace orl::platform
