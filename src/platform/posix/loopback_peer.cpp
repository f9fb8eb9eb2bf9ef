// The owner of a loopback peer from the kernel's table of TCP sockets: one
// exact socket-diagnostics lookup, else /proc/net/tcp{,6}.

#include "platform/loopback_peer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <sstream>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_error.h"
#include "platform/posix/tcp_socket_owner.h"

namespace orl::platform {
namespace posix {
namespace {

constexpr std::uint8_t kTcpListen = 10;  // TCP_LISTEN of the kernel's state numbers

std::size_t addressBytes(const TcpEnd& end) { return end.v6 ? 16 : 4; }

// An end as the kernel spelled it in a diagnostics answer.
TcpEnd diagEnd(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
  TcpEnd end{.v6 = family == AF_INET6, .port = ntohs(port)};
  std::memcpy(end.address.data(), address, addressBytes(end));
  return plainIpv4(end);
}

// "0100007F:1F90" for 127.0.0.1:8080, as /proc/net/tcp{,6} prints an end:
// each 32-bit word of the address as the host reads it, then the port.
std::string procNetEnd(const TcpEnd& end) {
  std::string out;
  char word[16];
  for (std::size_t at = 0; at < addressBytes(end); at += 4) {
    std::uint32_t value;
    std::memcpy(&value, end.address.data() + at, 4);
    std::snprintf(word, sizeof word, "%08X", value);
    out += word;
  }
  std::snprintf(word, sizeof word, ":%04X", end.port);
  return out + word;
}

TcpEnd mappedIpv6(const TcpEnd& v4) {
  TcpEnd mapped{.v6 = true, .port = v4.port};
  mapped.address[10] = mapped.address[11] = 0xff;
  std::memcpy(mapped.address.data() + 12, v4.address.data(), 4);
  return mapped;
}

}  // namespace

Result<std::optional<std::uint32_t>> tcpOwnerBySockDiag(const TcpEnd& localEnd,
                                                        const TcpEnd& remoteEnd) {
  const TcpEnd local = plainIpv4(localEnd);
  const TcpEnd remote = plainIpv4(remoteEnd);
  if (local.v6 != remote.v6) return std::nullopt;

  FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return failErrno("socket", "NETLINK_SOCK_DIAG");

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks the socket up by its exact ends.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = local.v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // An IPv4 lookup also finds IPv6 sockets connected to an IPv4-mapped
  // address: both live in the same table under their IPv4 ends.
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  std::memcpy(message.request.id.idiag_src, local.address.data(), addressBytes(local));
  std::memcpy(message.request.id.idiag_dst, remote.address.data(), addressBytes(remote));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return failErrno("send", "NETLINK_SOCK_DIAG");
  }
  // The kernel answers while handling the request, so the answer is queued
  // by now; not waiting keeps a lost answer from stalling a connection.
  alignas(nlmsghdr) std::array<char, 8192> answer;
  ssize_t got;
  do {
    got = ::recv(fd.get(), answer.data(), answer.size(), MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failErrno("receive", "NETLINK_SOCK_DIAG");

  auto length = static_cast<unsigned>(got);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(answer.data()); NLMSG_OK(h, length);
       h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      if (error == ENOENT) return std::nullopt;
      return failErrno("look up", "TCP socket", error);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The lookup falls back to a listening socket when no connection
    // matches; only the connection itself counts.
    if (found->idiag_state == kTcpListen ||
        diagEnd(found->idiag_family, found->id.idiag_src, found->id.idiag_sport) != local ||
        diagEnd(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport) != remote) {
      return std::nullopt;
    }
    // No inode: no process holds the socket any more (closed, or a
    // TIME_WAIT entry, whose user id reads 0).
    if (found->idiag_inode == 0) return std::nullopt;
    return found->idiag_uid;
  }
  return fail("look up TCP socket: the kernel gave no answer");
}

Result<std::optional<std::uint32_t>> tcpOwnerByProcNet(const TcpEnd& localEnd,
                                                       const TcpEnd& remoteEnd) {
  const TcpEnd local = plainIpv4(localEnd);
  const TcpEnd remote = plainIpv4(remoteEnd);
  if (local.v6 != remote.v6) return std::nullopt;

  struct Table {
    const char* path;
    std::string local, remote;
  };
  std::vector<Table> tables;
  if (local.v6) {
    tables.push_back({"/proc/net/tcp6", procNetEnd(local), procNetEnd(remote)});
  } else {
    tables.push_back({"/proc/net/tcp", procNetEnd(local), procNetEnd(remote)});
    // IPv6 sockets connected to an IPv4-mapped address are listed here.
    tables.push_back(
        {"/proc/net/tcp6", procNetEnd(mappedIpv6(local)), procNetEnd(mappedIpv6(remote))});
  }
  bool readAny = false;
  for (const auto& table : tables) {
    std::ifstream in(table.path);
    if (!in) continue;  // no tcp6 where IPv6 is off
    readAny = true;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, from, to, state, queues, timer, retransmits, timeout;
      std::uint32_t uid = 0;
      unsigned long long inode = 0;
      if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      if (from != table.local || to != table.remote || state == "0A") continue;
      if (inode == 0) return std::nullopt;
      return uid;
    }
  }
  if (!readAny) return fail("read /proc/net/tcp: no TCP table");
  return std::nullopt;
}

}  // namespace posix

PeerOwner loopbackPeerOwner(const TcpEnd& ours, const TcpEnd& peer) {
  const auto ownedByUs = [](const Result<std::optional<std::uint32_t>>& owner) {
    return owner && *owner && **owner == ::geteuid() ? PeerOwner::currentUser
                                                     : PeerOwner::otherUser;
  };
  // The client's socket is the one whose local end is the peer. The kernel
  // knows its owner from the moment it exists, so the answer is never
  // "not yet known".
  auto owner = posix::tcpOwnerBySockDiag(peer, ours);
  if (owner && *owner) return ownedByUs(owner);
  // Nothing found is the truth when the same lookup finds our own end of the
  // connection. Otherwise the kernel lacks the TCP diagnostics and the far
  // slower /proc/net decides (milliseconds: it walks the whole table).
  if (owner) {
    auto self = posix::tcpOwnerBySockDiag(ours, peer);
    if (self && *self) return PeerOwner::otherUser;
  }
  return ownedByUs(posix::tcpOwnerByProcNet(peer, ours));
}

}  // namespace orl::platform
