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

// For a connection this process accepted (ours: its local end, peer: its
// remote end): true when the socket at the other end, whose local end is peer
// and remote end ours, belongs to the user this process runs as. Every doubt
// answers false: no such socket, a socket its process has already closed, a
// failed lookup, a process that has gone.
bool loopbackPeerIsCurrentUser(const TcpEnd& ours, const TcpEnd& peer);

}  // namespace orl::platform
