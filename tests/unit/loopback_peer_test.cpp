// The owner of a loopback connection's other end, from the system's TCP
// table, over real sockets.

#include "platform/loopback_peer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "http/tcp_end.h"

#ifndef _WIN32
#include "platform/posix/tcp_socket_owner.h"
#endif

namespace orl::platform {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using tcp = asio::ip::tcp;

TcpEnd endOf(const tcp::endpoint& endpoint) { return http::tcpEndOf(endpoint); }

TcpEnd endOf(const std::string& address, std::uint16_t port) {
  return endOf(tcp::endpoint(ip::make_address(address), port));
}

// A port on which nothing listens or is connected just now.
std::uint16_t unusedPort() {
  asio::io_context ioc;
  tcp::acceptor probe(ioc, tcp::endpoint(ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// A listener on 127.0.0.1, as the server has one, and connections to it.
struct Loopback {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(ip::address_v4::loopback(), 0)};
  tcp::socket client{ioc};
  tcp::socket accepted{ioc};

  // The accepted connection's ends as the server sees them.
  TcpEnd ours() const { return endOf(accepted.local_endpoint()); }
  TcpEnd peer() const { return endOf(accepted.remote_endpoint()); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  void connect() {
    connectSilently();
    speak();
  }
  void connectSilently() {
    client.connect(acceptor.local_endpoint());
    accepted = acceptor.accept();
  }
  // The client writes first, as an HTTP client does: under Wine a socket is
  // listed under its process only from then on.
  void speak() {
    asio::write(client, asio::buffer("GET", 3));
    char got[3];
    asio::read(accepted, asio::buffer(got));
  }
  // From an IPv6 socket that also speaks IPv4; false where IPv6 is off.
  bool connectDualStack() {
    boost::system::error_code ec;
    client.open(tcp::v6(), ec);
    if (!ec) client.set_option(ip::v6_only(false), ec);
    if (!ec) client.connect(tcp::endpoint(ip::make_address("::ffff:127.0.0.1"), port()), ec);
    if (ec) return false;
    accepted = acceptor.accept();
    speak();
    return true;
  }
};

#ifdef _WIN32
bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

TEST(PlainIpv4, SpellsOnlyMappedAddressesAsIpv4) {
  EXPECT_EQ(plainIpv4(endOf("::ffff:127.0.0.1", 80)), endOf("127.0.0.1", 80));
  EXPECT_EQ(plainIpv4(endOf("::ffff:10.1.2.3", 5)), endOf("10.1.2.3", 5));
  for (const char* unchanged : {"::1", "::", "::127.0.0.1", "fe80::ffff:7f00:1", "127.0.0.1"}) {
    SCOPED_TRACE(unchanged);
    EXPECT_EQ(plainIpv4(endOf(unchanged, 80)), endOf(unchanged, 80));
  }
}

TEST(LoopbackPeer, OwnConnectionIsOurs) {
  Loopback loopback;
  loopback.connect();
  EXPECT_EQ(loopbackPeerOwner(loopback.ours(), loopback.peer()), PeerOwner::currentUser);
}

// The server asks as it accepts, before the client has written anything.
TEST(LoopbackPeer, OwnConnectionIsNeverTakenForAnotherUsersBeforeItsClientWrites) {
  Loopback loopback;
  loopback.connectSilently();
  const PeerOwner silent = loopbackPeerOwner(loopback.ours(), loopback.peer());
#ifdef _WIN32
  // Wine names the owner only once the client has written.
  if (underWine()) {
    EXPECT_NE(silent, PeerOwner::otherUser);
    loopback.speak();
    EXPECT_EQ(loopbackPeerOwner(loopback.ours(), loopback.peer()), PeerOwner::currentUser);
    return;
  }
#endif
  EXPECT_EQ(silent, PeerOwner::currentUser);
}

TEST(LoopbackPeer, DualStackClientIsOursWhicheverWayItsEndsAreSpelled) {
  Loopback loopback;
#ifdef _WIN32
  // Wine 8 takes another column of /proc/net/tcp6 for the socket's inode, so
  // it names no process for any IPv6 connection (and the check rightly says
  // not ours).
  if (underWine()) GTEST_SKIP() << "Wine's TCP table names no process for IPv6 connections";
#endif
  if (!loopback.connectDualStack()) GTEST_SKIP() << "no IPv6 socket can reach 127.0.0.1 here";
  // A listener on 127.0.0.1 sees IPv4 ends; a dual-stack listener would see
  // the same ends IPv4-mapped.
  const TcpEnd ours = loopback.ours(), peer = loopback.peer();
  ASSERT_FALSE(peer.v6);
  EXPECT_EQ(loopbackPeerOwner(ours, peer), PeerOwner::currentUser);
  auto mapped = [](const TcpEnd& end) { return endOf("::ffff:127.0.0.1", end.port); };
  EXPECT_EQ(loopbackPeerOwner(mapped(ours), mapped(peer)), PeerOwner::currentUser);
}

TEST(LoopbackPeer, ConnectionThatDoesNotExistIsNotOurs) {
  Loopback loopback;
  loopback.connect();
  const TcpEnd ours = loopback.ours(), peer = loopback.peer();
  const std::uint16_t nobody = unusedPort();
  const struct {
    const char* name;
    TcpEnd ours, peer;
  } cases[] = {
      {"no socket on that port", ours, endOf("127.0.0.1", nobody)},
      {"another address", ours, endOf("127.0.0.2", peer.port)},
      {"IPv6 against IPv4", ours, endOf("::1", peer.port)},
      // The kernel's lookup falls back to a listener on the peer's end.
      {"a listener's end", endOf("127.0.0.1", nobody), endOf("127.0.0.1", loopback.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows cannot tell a socket that does not exist from one not listed
    // yet; Linux lists every socket from the start.
#ifdef _WIN32
    EXPECT_EQ(loopbackPeerOwner(c.ours, c.peer), PeerOwner::notYetKnown);
#else
    EXPECT_EQ(loopbackPeerOwner(c.ours, c.peer), PeerOwner::otherUser);
#endif
  }
}

#ifndef _WIN32

using Lookup = Result<std::optional<std::uint32_t>> (*)(const TcpEnd&, const TcpEnd&);
const struct {
  const char* name;
  Lookup lookup;
} kLookups[] = {
    {"sock_diag", posix::tcpOwnerBySockDiag},
    {"/proc/net", posix::tcpOwnerByProcNet},
};

TEST(TcpSocketOwner, BothLookupsFindOurSocketsAndNothingElse) {
  Loopback loopback;
  loopback.connect();
  Loopback dualStack;
  const bool haveDualStack = dualStack.connectDualStack();
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    // The client's socket: its local end is the server's peer.
    auto owner = lookup(loopback.peer(), loopback.ours());
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(*owner, ::geteuid());
    if (haveDualStack) {
      EXPECT_EQ(lookup(dualStack.peer(), dualStack.ours()), ::geteuid());
    }

    auto none = lookup(endOf("127.0.0.1", unusedPort()), loopback.ours());
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, std::nullopt);
  }
}

TEST(TcpSocketOwner, ClientThatHasClosedIsNotOurs) {
  Loopback loopback;
  loopback.connect();
  const TcpEnd ours = loopback.ours(), peer = loopback.peer();
  // What is left of the client's socket belongs to no process.
  loopback.client.close();
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(peer, ours), std::nullopt);
  }
  EXPECT_EQ(loopbackPeerOwner(ours, peer), PeerOwner::otherUser);
}

// A child that switches to another user, then connects to port and stays
// until the returned pipe end is closed. Only system calls after fork: the
// test process has threads.
struct ClientAsOtherUser {
  pid_t pid = -1;
  int release = -1;
  bool connected = false;

  ClientAsOtherUser(std::uint32_t uid, std::uint16_t port) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      char ok = '0';
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int fd = -1;
      if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0 &&
          (fd = ::socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        ok = '1';
      }
      (void)!::write(ready[1], &ok, 1);
      char wait;
      (void)!::read(hold[0], &wait, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release = hold[1];
    char ok = '0';
    connected = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~ClientAsOtherUser() {
    if (release >= 0) ::close(release);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(TcpSocketOwner, ClientOfAnotherUserIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  constexpr std::uint32_t kOtherUid = 64102;
  Loopback loopback;
  ClientAsOtherUser other(kOtherUid, loopback.port());
  ASSERT_TRUE(other.connected);
  loopback.accepted = loopback.acceptor.accept();
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(loopback.peer(), loopback.ours()), kOtherUid);
  }
  EXPECT_EQ(loopbackPeerOwner(loopback.ours(), loopback.peer()), PeerOwner::otherUser);
}

#endif

}  // namespace
}  // namespace orl::platform
