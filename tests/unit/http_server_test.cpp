// The loopback server over real sockets on a system-chosen port.

#include "http/http_server.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orl::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::PeerOwner;
using platform::TcpEnd;
using test::HttpCall;
using test::HttpConnection;

// Answers the server's owner check as a test sets it: what each new
// connection's owner is at accept and, should that be unknown, once its first
// bytes have come. Connections are told apart by the peer's port.
class OwnerScript {
 public:
  void next(PeerOwner atAccept, PeerOwner afterFirstBytes = PeerOwner::otherUser) {
    std::lock_guard lock(mu_);
    next_ = {atAccept, afterFirstBytes};
  }
  // Every question so far: the ends asked about.
  std::vector<std::pair<TcpEnd, TcpEnd>> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::function<PeerOwner(const TcpEnd&, const TcpEnd&)> check() {
    return [this](const TcpEnd& ours, const TcpEnd& peer) {
      std::lock_guard lock(mu_);
      asked_.emplace_back(ours, peer);
      auto [known, inserted] = answers_.try_emplace(peer.port, next_);
      return inserted ? known->second.first : known->second.second;
    };
  }

 private:
  std::mutex mu_;
  std::pair<PeerOwner, PeerOwner> next_{PeerOwner::currentUser, PeerOwner::currentUser};
  std::map<std::uint16_t, std::pair<PeerOwner, PeerOwner>> answers_;
  std::vector<std::pair<TcpEnd, TcpEnd>> asked_;
};

class ServerTest : public ::testing::Test {
 protected:
  // Set before start(): the handler every connection runs.
  Handler handler = [this](Request& req, Response& res) {
    record(req.path);
    res.body = req.method + " " + req.path;
  };

  void start(ServerSettings settings = {}) {
    auto listener = listenLoopback(0);
    ASSERT_TRUE(listener) << listener.error().message;
    server = std::make_unique<Server>(
        std::move(*listener), [this](Request& q, Response& r) { handler(q, r); }, settings);
    port = server->port();
    serving = std::thread([this] { served = server->serve(); });
  }

  void TearDown() override {
    release();
    if (!server) return;
    server->stop();
    serving.join();
    EXPECT_TRUE(served) << served.error().message;
  }

  void record(const std::string& path) {
    std::lock_guard lock(mu);
    seen.push_back(path);
  }
  std::vector<std::string> seenPaths() {
    std::lock_guard lock(mu);
    return seen;
  }

  // Lets handlers that wait on the gate go on.
  void release() {
    std::call_once(released, [this] { gate.set_value(); });
  }
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  // Sets a handler that answers with the path and holds requests for
  // holdPath at the gate, counting them in heldAtGate.
  void holdAtGate(std::string holdPath) {
    handler = [this, holdPath = std::move(holdPath)](Request& req, Response& res) {
      record(req.path);
      if (req.path == holdPath) {
        ++heldAtGate;
        gateOpen.wait();
      }
      res.body = req.path;
    };
  }
  std::atomic<int> heldAtGate{0};

  // Declared before the server, which its threads may still ask after a
  // test's body.
  OwnerScript owners;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::thread serving;
  Result<void> served;
  std::mutex mu;
  std::vector<std::string> seen;
  std::once_flag released;
};

HttpCall get(std::string target) {
  HttpCall call;
  call.target = std::move(target);
  return call;
}

HttpCall post(std::string target, std::string body) {
  HttpCall call = get(std::move(target));
  call.method = "POST";
  call.body = std::move(body);
  return call;
}

HttpCall withHeader(HttpCall call, std::string name, std::string value) {
  call.headers.emplace_back(std::move(name), std::move(value));
  return call;
}

std::string request(const std::string& method, const std::string& target,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

void expectServerRefusal(const test::HttpAnswer& answer, int status, const std::string& body) {
  EXPECT_EQ(answer.status, status);
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(answer.header("Connection"), "close");
}

TEST(ListenLoopback, RefusesAPortAlreadyListenedOn) {
  auto first = listenLoopback(0);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_NE((*first)->port(), 0);
  auto second = listenLoopback((*first)->port());
  EXPECT_FALSE(second);
}

TEST_F(ServerTest, HeaderNotCompleteInTimeClosesWithoutAnswer) {
  start({.headerTimeout = 200ms});
  HttpConnection silent(port);
  HttpConnection partial(port);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(silent.closedByPeer(20s));
  EXPECT_TRUE(partial.closedByPeer(20s));
  EXPECT_TRUE(seenPaths().empty());
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  start();
  HttpConnection conn(port);
  for (const char* path : {"/a", "/b", "/c"}) {
    auto answer = conn.call(get(path));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("GET ") + path);
  }
  // Pipelined: two requests in one write, answered in order.
  ASSERT_TRUE(conn.send(request("GET", "/d") + request("GET", "/e")));
  EXPECT_EQ(conn.readAnswer().body, "GET /d");
  EXPECT_EQ(conn.readAnswer().body, "GET /e");
  EXPECT_EQ(seenPaths(), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
}

TEST_F(ServerTest, IdleKeepAliveConnectionIsClosed) {
  start({.idleTimeout = 200ms});
  HttpConnection conn(port);
  EXPECT_EQ(conn.call(get("/")).status, 200);
  EXPECT_TRUE(conn.closedByPeer(20s));
}

TEST_F(ServerTest, ConnectionCloseAndHttp10EndTheConnection) {
  start();
  {
    HttpConnection conn(port);
    auto answer = conn.call(withHeader(get("/"), "Connection", "close"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_TRUE(conn.closedByPeer(20s));
  }
  {
    HttpConnection conn(port);
    ASSERT_TRUE(conn.send("GET /old HTTP/1.0\r\n\r\n"));
    auto answer = conn.readAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "GET /old");
    EXPECT_TRUE(conn.closedByPeer(20s));
  }
}

TEST_F(ServerTest, HeaderLimitIsOneMebibyte) {
  start();
  // Just under the limit is served; past it the server refuses before any handler.
  auto under = test::parseAnswer(test::rawExchange(
      port, request("GET", "/under",
                    "Connection: close\r\nX-Big: " + std::string(1048576 - 4096, 'a') + "\r\n")));
  EXPECT_EQ(under.status, 200);

  auto over = test::parseAnswer(test::rawExchange(
      port, request("GET", "/over", "X-Big: " + std::string(1048576 + 16, 'a') + "\r\n")));
  expectServerRefusal(over, 431, "Request Header Fields Too Large\n");
  EXPECT_EQ(seenPaths(), std::vector<std::string>{"/under"});
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndServingGoesOn) {
  start();
  for (const std::string& bytes : {
           "\x16\x03\x01\x02\x00 not http\r\n\r\n"s,
           std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n"),
           request("POST", "/", "Content-Length: 12x\r\n"),
       }) {
    SCOPED_TRACE(bytes);
    expectServerRefusal(test::parseAnswer(test::rawExchange(port, bytes)), 400, "Bad Request\n");
  }
  EXPECT_TRUE(seenPaths().empty());
  EXPECT_EQ(test::httpCall(port, get("/after")).status, 200);
}

// Requests whose framing or target the server must read one way only. The
// handler echoes the host it was given, the target and the body it read.
TEST_F(ServerTest, FramingAndTargetForms) {
  handler = [this](Request& req, Response& res) {
    record(req.path);
    std::string body;
    while (req.hasBody) {
      auto piece = req.readBody(1 << 16);
      if (!piece) body = "(read failed)";
      if (!piece || piece->empty()) break;
      body += *piece;
    }
    res.body = req.host.value_or("-") + " " + req.target + " " + body;
    if (req.headers.has("X-Trailer")) res.body += " (trailer merged)";
  };
  start({.maxHeaderBytes = 4096});

  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  auto rawPost = [&](const std::string& fields, const std::string& body) {
    return "POST /p HTTP/1.1\r\n" + fields + "\r\n" + body;
  };
  auto rawGet = [](const std::string& target, const std::string& fields) {
    return "GET " + target + " HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string body;  // for 200: what the handler echoed
  };
  const Case cases[] = {
      {"host twice, the right one first", rawGet("/", host + "Host: evil\r\n"), 400, ""},
      {"no host in HTTP/1.1", rawGet("/", ""), 400, ""},
      {"no host in HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", 200, "- /old "},
      {"length twice, equal", rawPost(host + "Content-Length: 2\r\nContent-Length: 2\r\n", "ab"),
       400, ""},
      {"length as a list", rawPost(host + "Content-Length: 2, 2\r\n", "ab"), 400, ""},
      {"lengths that differ", rawPost(host + "Content-Length: 2\r\nContent-Length: 3\r\n", "abc"),
       400, ""},
      {"identity beside a length",
       rawPost(host + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n", "ab"), 400, ""},
      {"chunked beside a length", rawPost(host + chunked + "Content-Length: 2\r\n", "2\r\nab\r\n"),
       400, ""},
      {"identity alone", rawPost(host + "Transfer-Encoding: identity\r\n", "ab"), 400, ""},
      {"chunked not last", rawPost(host + "Transfer-Encoding: chunked, gzip\r\n", "x"), 400, ""},
      {"chunked twice", rawPost(host + "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 400,
       ""},
      {"chunked in HTTP/1.0", "POST /p HTTP/1.0\r\n" + chunked + "\r\n0\r\n\r\n", 400, ""},
      {"gzip before chunked", rawPost(host + "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       501, ""},
      {"gzip before chunked, two fields",
       rawPost(host + "Transfer-Encoding: gzip\r\n" + chunked, "0\r\n\r\n"), 501, ""},
      {"chunked with extensions and a trailer",
       rawPost("host: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n",
               "2;a=b\r\nab\r\n1;c=\"d\"\r\nc\r\n0\r\nX-Trailer: t\r\n\r\n"),
       200, "127.0.0.1 /p abc"},
      {"extension over the header limit",
       rawPost(host + chunked, "2;a=" + std::string(5000, 'b') + "\r\nab\r\n0\r\n\r\n"), 400, ""},
      {"extensions adding up past the header limit",
       rawPost(host + chunked, "1;a=" + std::string(1500, 'b') +
                                   "\r\na\r\n1;a=" + std::string(1500, 'b') +
                                   "\r\nb\r\n1;a=" + std::string(1500, 'b') + "\r\nc\r\n0\r\n\r\n"),
       400, ""},
      {"extension longer than the read buffer",
       rawPost(host + chunked, "2;a=" + std::string(300000, 'b') + "\r\nab\r\n0\r\n\r\n"), 400, ""},
      {"trailer over the header limit",
       rawPost(host + chunked, "2\r\nab\r\n0\r\nX-Trailer: " + std::string(5000, 't') + "\r\n\r\n"),
       400, ""},
      {"absolute form: its authority replaces Host",
       rawGet("http://127.0.0.1:47653/a?x=http://y", "Host: elsewhere\r\n"), 200,
       "127.0.0.1:47653 /a?x=http://y "},
      {"absolute form without a path", rawGet("HTTP://127.0.0.1:47653?q", host), 200,
       "127.0.0.1:47653 /?q "},
      {"absolute form of another scheme", rawGet("https://127.0.0.1:47653/a", host), 200, "- /a "},
      {"absolute form with user info", rawGet("http://u@127.0.0.1:47653/a", host), 400, ""},
      {"absolute form with an empty host", rawGet("http:///a", host), 400, ""},
      {"absolute form without Host", rawGet("http://127.0.0.1:47653/a", ""), 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = test::parseAnswer(test::rawExchange(port, c.bytes));
    if (c.status == 200) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, c.body);
    } else {
      expectServerRefusal(answer, c.status,
                          c.status == 400 ? "Bad Request\n" : "Not Implemented\n");
    }
  }
  EXPECT_EQ(test::httpCall(port, get("/after")).status, 200);
}

TEST_F(ServerTest, OwnerIsAskedAtAcceptAndOnlyOursIsServed) {
  // Without other settings the system's table of sockets decides.
  using Check = PeerOwner (*)(const TcpEnd&, const TcpEnd&);
  const ServerSettings defaults;
  const Check* check = defaults.peerOwner.target<Check>();
  ASSERT_TRUE(check);
  EXPECT_EQ(*check, &platform::loopbackPeerOwner);

  start({.peerOwner = owners.check()});
  const struct {
    const char* name;
    PeerOwner atAccept, afterFirstBytes;
    bool served;
  } cases[] = {
      {"ours", PeerOwner::currentUser, PeerOwner::otherUser, true},
      {"another user's", PeerOwner::otherUser, PeerOwner::currentUser, false},
      {"unknown, then ours", PeerOwner::notYetKnown, PeerOwner::currentUser, true},
      {"unknown, then another user's", PeerOwner::notYetKnown, PeerOwner::otherUser, false},
      {"never known", PeerOwner::notYetKnown, PeerOwner::notYetKnown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owners.next(c.atAccept, c.afterFirstBytes);
    const std::string path = "/"s + (c.served ? "served" : "refused");
    const std::string got = test::rawExchange(port, request("GET", path, "Connection: close\r\n"));
    if (c.served) {
      EXPECT_EQ(test::parseAnswer(got).body, "GET " + path);
    } else {
      EXPECT_EQ(got, "");  // closed before anything is read or answered
    }
  }
  EXPECT_EQ(seenPaths(), (std::vector<std::string>{"/served", "/served"}));

  // Asked with the connection's own ends: once for a known owner, twice for
  // one that was not known at accept.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket client(ioc);
  owners.next(PeerOwner::notYetKnown, PeerOwner::currentUser);
  const std::size_t before = owners.asked().size();
  client.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::asio::write(client, boost::asio::buffer(request("GET", "/ends")));
  ASSERT_TRUE(test::waitFor([&] { return seenPaths().size() == 3; }));
  const auto asked = owners.asked();
  ASSERT_EQ(asked.size(), before + 2);
  const std::array<std::uint8_t, 16> localhost = {127, 0, 0, 1};
  for (std::size_t i = before; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].first, (TcpEnd{.address = localhost, .port = port}));
    EXPECT_EQ(asked[i].second,
              (TcpEnd{.address = localhost, .port = client.local_endpoint().port()}));
  }
}

// Connections that never speak hold no slot of the owner's unless they are
// the owner's: another user's are closed at once, unknown ones wait in an
// allowance of their own whose oldest make room for newer ones.
TEST_F(ServerTest, SilentStrangersTakeNoSlotOfTheOwner) {
  start({.headerTimeout = 1h,
         .maxConnections = 1,
         .maxUnknownOwners = 2,
         .peerOwner = owners.check()});

  owners.next(PeerOwner::otherUser);
  std::vector<std::unique_ptr<HttpConnection>> strangers;
  for (int i = 0; i < 3; ++i) strangers.push_back(std::make_unique<HttpConnection>(port));
  for (auto& stranger : strangers) EXPECT_TRUE(stranger->closedByPeer(20s));

  owners.next(PeerOwner::notYetKnown);
  std::vector<std::unique_ptr<HttpConnection>> unknown;
  for (int i = 0; i < 4; ++i) {
    unknown.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(test::waitFor([&] { return owners.asked().size() == 4u + i; }));
  }
  // The two oldest made room for the two newest, which still wait.
  EXPECT_TRUE(unknown[0]->closedByPeer(20s));
  EXPECT_TRUE(unknown[1]->closedByPeer(20s));
  EXPECT_FALSE(unknown[2]->closedByPeer(200ms));
  EXPECT_FALSE(unknown[3]->closedByPeer(200ms));

  // The owner's one slot is free all the while.
  owners.next(PeerOwner::currentUser);
  EXPECT_EQ(test::httpCall(port, get("/mine"), 20s).body, "GET /mine");
}

// An unknown connection that turns out to be ours waits for a slot like
// any of ours; stopping the server ends such waits too.
TEST_F(ServerTest, ConnectionKnownAsOursLateWaitsForASlot) {
  holdAtGate("/block");
  start({.maxConnections = 1, .peerOwner = owners.check()});
  auto first = std::async(std::launch::async, [&] { return test::httpCall(port, get("/block")); });
  ASSERT_TRUE(test::waitFor([&] { return heldAtGate.load() == 1; }));

  owners.next(PeerOwner::notYetKnown, PeerOwner::currentUser);
  HttpConnection late(port);
  ASSERT_TRUE(late.send(request("GET", "/late")));
  ASSERT_TRUE(test::waitFor([&] { return owners.asked().size() == 3; }));
  EXPECT_FALSE(test::waitFor([&] { return seenPaths().size() == 2; }, 300ms));
  release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(late.readAnswer().body, "/late");
}

TEST_F(ServerTest, StopEndsConnectionsWaitingForASlot) {
  handler = [&](Request& req, Response&) {
    record(req.path);
    gateOpen.wait();
  };
  start({.maxConnections = 1, .peerOwner = owners.check()});
  HttpConnection holding(port);
  ASSERT_TRUE(holding.send(request("GET", "/block")));
  ASSERT_TRUE(test::waitFor([&] { return seenPaths().size() == 1; }));
  // One known as ours only from its first bytes, then one known at accept
  // (which stops accepting until a slot is free).
  owners.next(PeerOwner::notYetKnown, PeerOwner::currentUser);
  HttpConnection late(port);
  ASSERT_TRUE(late.send(request("GET", "/late")));
  ASSERT_TRUE(test::waitFor([&] { return owners.asked().size() == 3; }));
  owners.next(PeerOwner::currentUser);
  HttpConnection accepted(port);
  ASSERT_TRUE(accepted.send(request("GET", "/accepted")));
  ASSERT_TRUE(test::waitFor([&] { return owners.asked().size() == 4; }));

  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  // Stopping closes the connection whose handler runs; that handler still
  // has to end before stop() returns.
  ASSERT_TRUE(holding.closedByPeer(20s));
  release();
  stopped.get();
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(accepted.closedByPeer(20s));
  EXPECT_TRUE(late.closedByPeer(20s));
  EXPECT_EQ(seenPaths(), std::vector<std::string>{"/block"});
  server.reset();
}

TEST_F(ServerTest, AnswerFraming) {
  handler = [](Request& req, Response& res) {
    if (req.path == "/text") res.body = "hi";
    if (req.path == "/typed") {
      res.headers.set("Content-Type", "image/png");
      res.headers.set("Content-Length", "999");  // the server frames answers itself
      res.body = "png";
    }
    if (req.path == "/throws") throw std::runtime_error("handler bug");
    if (req.path == "/teapot") res.status = 418;
  };
  start();
  HttpConnection conn(port);

  auto text = conn.call(get("/text"));
  EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.header("Content-Length"), "2");

  auto typed = conn.call(get("/typed"));
  EXPECT_EQ(typed.header("Content-Type"), "image/png");
  EXPECT_EQ(typed.header("Content-Length"), "3");
  EXPECT_EQ(typed.body, "png");

  auto empty = conn.call(get("/teapot"));
  EXPECT_EQ(empty.status, 418);
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_FALSE(empty.header("Content-Type"));

  auto failed = conn.call(get("/throws"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(test::httpCall(port, get("/text")).body, "hi");
}

TEST_F(ServerTest, BlockedHandlerDoesNotStallOtherConnections) {
  std::atomic<bool> entered{false};
  handler = [&](Request& req, Response& res) {
    if (req.path == "/block") {
      entered = true;
      gateOpen.wait();
    }
    res.body = req.path;
  };
  start();
  auto blocked =
      std::async(std::launch::async, [&] { return test::httpCall(port, get("/block")); });
  ASSERT_TRUE(test::waitFor([&] { return entered.load(); }));
  EXPECT_EQ(test::httpCall(port, get("/other")).body, "/other");
  release();
  EXPECT_EQ(blocked.get().body, "/block");
}

// The handler runs as soon as the header is in; body bytes are read from the
// socket only when the handler asks for them.
TEST_F(ServerTest, BodyIsReadLazilyInPieces) {
  std::atomic<bool> entered{false};
  std::atomic<bool> chunked{false};
  handler = [&](Request& req, Response& res) {
    chunked = !req.contentLength;
    entered = true;
    EXPECT_TRUE(req.hasBody);
    std::string body;
    while (true) {
      auto piece = req.readBody(4);
      if (!piece || piece->empty()) break;
      EXPECT_LE(piece->size(), 4u);
      body += *piece;
    }
    res.body = body;
  };
  start();

  struct Case {
    std::string header, firstPart, rest;
  };
  const Case cases[] = {
      {request("POST", "/echo", "Content-Length: 11\r\n"), "hello", " world"},
      {request("POST", "/echo", "Transfer-Encoding: chunked\r\n"), "5\r\nhello\r\n",
       "6\r\n world\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    entered = false;
    HttpConnection conn(port);
    ASSERT_TRUE(conn.send(c.header + c.firstPart));
    ASSERT_TRUE(test::waitFor([&] { return entered.load(); }));
    ASSERT_TRUE(conn.send(c.rest));
    EXPECT_EQ(conn.readAnswer().body, "hello world");
    EXPECT_EQ(chunked, c.header.find("chunked") != std::string::npos);
    // The body was read to its end, so the connection stays usable.
    EXPECT_EQ(conn.call(post("/echo", "again")).body, "again");
  }
}

TEST_F(ServerTest, UnreadBodyIsNeverTakenForTheNextRequest) {
  handler = [this](Request& req, Response& res) {
    record(req.path);
    res.body = "ignored the body";
  };
  start();
  HttpConnection conn(port);
  const std::string smuggled = request("GET", "/smuggled");
  auto answer = conn.call(post("/upload", smuggled));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_TRUE(conn.closedByPeer(20s));
  EXPECT_EQ(seenPaths(), std::vector<std::string>{"/upload"});
}

TEST_F(ServerTest, ClientVanishingMidBodyOrMidAnswerLeavesServerServing) {
  std::atomic<bool> entered{false};
  std::atomic<int> bodyFailures{0};
  handler = [&](Request& req, Response& res) {
    entered = true;
    if (req.path == "/upload") {
      while (true) {
        auto piece = req.readBody(1 << 16);
        if (!piece) {
          ++bodyFailures;
          break;
        }
        if (piece->empty()) break;
      }
    }
    if (req.path == "/big") res.body.assign(32u << 20, 'x');
    res.body += "done";
  };
  start();

  {
    HttpConnection conn(port);
    ASSERT_TRUE(conn.send(request("POST", "/upload", "Content-Length: 100000\r\n") + "partial"));
    ASSERT_TRUE(test::waitFor([&] { return entered.load(); }));
  }  // gone with 99,993 bytes owed
  EXPECT_TRUE(test::waitFor([&] { return bodyFailures.load() == 1; }));

  entered = false;
  {
    HttpConnection conn(port);
    ASSERT_TRUE(conn.send(request("GET", "/big")));
    ASSERT_TRUE(test::waitFor([&] { return entered.load(); }));
  }  // gone without reading 32 MiB
  EXPECT_EQ(test::httpCall(port, get("/small")).body, "done");
}

// Connections past the cap are neither served nor refused: they wait in the
// listen backlog until a connection ends.
TEST_F(ServerTest, ConnectionsPastTheCapWaitForAFreeThread) {
  holdAtGate("/block");
  start({.maxConnections = 2});
  auto first = std::async(std::launch::async, [&] { return test::httpCall(port, get("/block")); });
  auto second = std::async(std::launch::async, [&] { return test::httpCall(port, get("/block")); });
  ASSERT_TRUE(test::waitFor([&] { return heldAtGate.load() == 2; }));

  HttpConnection waiting(port);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(request("GET", "/waiting")));
  EXPECT_FALSE(test::waitFor([&] { return seenPaths().size() == 3; }, 500ms));
  release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(waiting.readAnswer().body, "/waiting");
}

// With one connection served at a time, the next one is answered only once
// the stalled one has let its thread go.
TEST_F(ServerTest, PeersThatStallAreCutOffAtTheirTimeLimits) {
  std::atomic<int> bodyFailures{0};
  handler = [&](Request& req, Response& res) {
    if (req.path == "/upload") {
      while (true) {
        auto piece = req.readBody(1 << 16);
        if (!piece) ++bodyFailures;
        if (!piece || piece->empty()) break;
      }
    }
    if (req.path == "/big") res.body.assign(32u << 20, 'x');
    res.body += "done";
  };
  start({.bodyTimeout = 300ms, .writeTimeout = 300ms, .maxConnections = 1});

  // Never reads the answer it asked for.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket notReading(ioc);
  notReading.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::asio::write(notReading, boost::asio::buffer(request("GET", "/big")));
  ASSERT_TRUE(test::waitFor([&] { return notReading.available() > 0; }));
  EXPECT_EQ(test::httpCall(port, get("/next")).body, "done");

  // Sends a header and a little of its body, then nothing.
  HttpConnection stalling(port);
  ASSERT_TRUE(stalling.send(request("POST", "/upload", "Content-Length: 100000\r\n") + "partial"));
  EXPECT_TRUE(stalling.closedByPeer(20s));
  EXPECT_EQ(bodyFailures.load(), 1);
  EXPECT_EQ(test::httpCall(port, get("/last")).body, "done");
}

TEST_F(ServerTest, StopClosesOpenConnectionsAndEndsServe) {
  start();
  HttpConnection idle(port);
  EXPECT_EQ(idle.call(get("/")).status, 200);
  HttpConnection halfway(port);
  ASSERT_TRUE(halfway.send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(test::waitFor([&] { return seenPaths().size() == 1; }));

  server->stop();
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(idle.closedByPeer(20s));
  EXPECT_TRUE(halfway.closedByPeer(20s));
  server.reset();
}

// Timeouts of an hour leave stop() as the only way out of each wait: a
// connection whose owner is not known yet, an idle keep-alive connection, a header half sent, a
// handler waiting for body bytes, and an answer to a peer that reads nothing.
TEST_F(ServerTest, StopEndsEveryConnectionWhateverItWaitsFor) {
  std::atomic<bool> bodyFailed{false};
  handler = [&](Request& req, Response& res) {
    record(req.path);
    if (req.path == "/upload") {
      while (true) {
        auto piece = req.readBody(1 << 16);
        if (!piece) bodyFailed = true;
        if (!piece || piece->empty()) break;
      }
    }
    if (req.path == "/big") res.body.assign(32u << 20, 'x');
  };
  start({.headerTimeout = 1h,
         .idleTimeout = 1h,
         .bodyTimeout = 1h,
         .writeTimeout = 1h,
         .peerOwner = owners.check()});

  owners.next(PeerOwner::notYetKnown);
  HttpConnection ownerUnknown(port);
  ASSERT_TRUE(test::waitFor([&] { return owners.asked().size() == 1; }));
  owners.next(PeerOwner::currentUser);
  HttpConnection idle(port);
  EXPECT_EQ(idle.call(get("/")).status, 200);
  HttpConnection halfway(port);
  ASSERT_TRUE(halfway.send("GET / HTTP/1.1\r\n"));
  HttpConnection uploading(port);
  ASSERT_TRUE(uploading.send(request("POST", "/upload", "Content-Length: 100000\r\n") + "partial"));
  // Plain socket: the first bytes of the answer show the server writing.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket notReading(ioc);
  notReading.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::asio::write(notReading, boost::asio::buffer(request("GET", "/big")));
  ASSERT_TRUE(test::waitFor([&] { return notReading.available() > 0; }));
  ASSERT_TRUE(test::waitFor([&] { return seenPaths().size() == 3; }));

  server->stop();
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(bodyFailed);
  EXPECT_TRUE(ownerUnknown.closedByPeer(20s));
  EXPECT_TRUE(idle.closedByPeer(20s));
  EXPECT_TRUE(halfway.closedByPeer(20s));
  EXPECT_TRUE(uploading.closedByPeer(20s));
  // The server has closed it: reading ends after what was sent before.
  boost::system::error_code ec;
  std::size_t received = 0;
  char sink[65536];
  while (!ec) received += notReading.read_some(boost::asio::buffer(sink), ec);
  EXPECT_LT(received, 32u << 20);
  server.reset();
}

// The handler's thread cannot be joined by the stop() it runs; the server
// ends all the same and the connection is closed.
TEST_F(ServerTest, HandlerMayStopTheServer) {
  std::atomic<bool> stopped{false};
  handler = [&](Request&, Response&) {
    server->stop();
    stopped = true;
  };
  start();
  HttpConnection conn(port);
  ASSERT_TRUE(conn.send(request("GET", "/stop")));
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(test::waitFor([&] { return stopped.load(); }));
  EXPECT_TRUE(conn.closedByPeer(20s));
  server.reset();
}

}  // namespace
}  // namespace orl::http
