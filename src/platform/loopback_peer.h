#pragma once
// Who is on the other end of a TCP connection on this machine. Loopback is
// shared by every user of the machine, so the server asks the system's table
// of TCP sockets which user owns the client's socket.

#include <array>
#include <cstdint>

namespace orl::platform {

// One end of a TCP connection.
struct TcpEnd {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 uses the first 4 bytes
  std::uint16_t port = 0;

  bool operator==(const TcpEnd&) const = default;
};

// The same end with an IPv4-mapped IPv6 address (::ffff:a.b.c.d) spelled as
// IPv4; any other end unchanged.
TcpEnd plainIpv4(const TcpEnd& end);

// Who owns the socket at the other end of a connection, as far as the system
// can tell at the moment of asking.
enum class PeerOwner {
  currentUser,
  // Another user, or every doubt: a socket its process has already closed, a
  // failed lookup, a process that has gone.
  otherUser,
  // The system names no process for the socket yet. Wine lists a socket
  // under its process only once that process has written to it; Linux and
  // Windows itself know the owner as soon as the connection exists.
  notYetKnown,
};

// For a connection this process accepted (ours: its local end, peer: its
// remote end): the owner of the socket at the other end, whose local end is
// peer and remote end ours.
PeerOwner loopbackPeerOwner(const TcpEnd& ours, const TcpEnd& peer);

}  // namespace orl::platform
