#pragma once
// The two ways the Linux kernel tells who owns a TCP socket, kept apart so
// tests can check each.

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "platform/loopback_peer.h"

namespace orl::platform::posix {

// The user id owning the TCP socket whose own local end is `local` and
// remote end `remote`. Nothing when there is no such socket or only one
// that no process holds any more (closed, or waiting out TIME_WAIT); an
// error when the kernel could not be asked.
//
// Through the socket diagnostics netlink family, one exact lookup. It also
// answers nothing when the kernel lacks the TCP diagnostics module, which
// it cannot tell apart from a missing socket.
Result<std::optional<std::uint32_t>> tcpOwnerBySockDiag(const TcpEnd& local, const TcpEnd& remote);
// Through /proc/net/tcp and /proc/net/tcp6, read line by line.
Result<std::optional<std::uint32_t>> tcpOwnerByProcNet(const TcpEnd& local, const TcpEnd& remote);

}  // namespace orl::platform::posix
