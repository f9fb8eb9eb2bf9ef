/*
 * Starts real loopback servers and checks when probeExisting takes a port for a running instance.
 * Only the start of the body decides; a slow answer, a dropped connection or an unused port gives
 * false. Each PingServer serves on its own thread until it is destroyed, so a test needs just its
 * port.
 */
#include "app/instance_probe.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "http/http_server.h"

namespace orl::app {
namespace {

using namespace std::chrono_literals;

// A real loopback server whose ping answers the given body.
struct PingServer {
  std::string body;
  std::chrono::milliseconds delay{0};
  std::unique_ptr<http::Server> server;
  std::thread thread;

  explicit PingServer(std::string answer, std::chrono::milliseconds wait = 0ms,
                      http::ServerSettings settings = {})
      : body(std::move(answer)), delay(wait) {
    auto listener = http::listenLoopback(0);
    EXPECT_TRUE(listener);
    server = std::make_unique<http::Server>(
        std::move(*listener),
        [this](http::Request&, http::Response& res) {
          std::this_thread::sleep_for(delay);
          res.status = 404;  // the status is not looked at
          res.body = body;
        },
        std::move(settings));
    thread = std::thread([this] { (void)server->serve(); });
  }
  ~PingServer() {
    // stop() has to come first: the thread sits in serve(), and join() would otherwise wait for it
    // without end.
    server->stop();
    thread.join();
  }
  std::uint16_t port() const { return server->port(); }
};

TEST(ProbeExisting, ComparesTheTrimmedFirst64Bytes) {
  // 57 spaces and the 7 letters fill exactly 64 bytes, so the trailing text is cut off. With 58
  // spaces the last letter is byte 65 and "orlind" is left.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"orlinde", true},
      {"orlinde\n", true},
      {"  orlinde \r\n", true},
      {"ORLINDE", false},
      {"", false},
      {"orlinde2", false},
      {std::string(57, ' ') + "orlinde" + "trailing text beyond 64 bytes", true},
      {std::string(58, ' ') + "orlinde", false},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE("body: [" + body + "]");
    PingServer server(body);
    EXPECT_EQ(probeExisting(server.port(), "orlinde"), expected);
  }
}

TEST(ProbeExisting, SlowAnswerIsFalse) {
  PingServer server("orlinde", 1500ms);
  // The body is right, so the 300 ms limit running out before the 1500 ms delay is what gives
  // false.
  EXPECT_FALSE(probeExisting(server.port(), "orlinde", 300ms));
}

// Another user's instance closes our connection without a byte.
TEST(ProbeExisting, ServerThatClosesWithoutAnswerIsFalse) {
  PingServer server("orlinde", 0ms,
                    {.peerOwner = [](const platform::TcpEnd&, const platform::TcpEnd&) {
                      return platform::PeerOwner::otherUser;
                    }});
  EXPECT_FALSE(probeExisting(server.port(), "orlinde"));
}

TEST(ProbeExisting, NobodyListeningIsFalse) {
  std::uint16_t port;
  {
    auto listener = http::listenLoopback(0);
    ASSERT_TRUE(listener);
    port = (*listener)->port();
  }
  EXPECT_FALSE(probeExisting(port, "orlinde"));
}

}  // namespace
}  // namespace orl::app
