// The owner of a loopback peer: the process that the TCP table names for the
// client's end of the connection, and the user of that process's token.

#include "platform/loopback_peer.h"

// winsock2.h before iphlpapi.h, as the IP Helper headers want.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace orl::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_;
};

// The TCP connections of one address family with their owning processes.
// Aligned for the rows, which hold 32-bit fields.
std::optional<std::vector<std::uint64_t>> connectionTable(ULONG family) {
  std::vector<std::uint64_t> table;
  DWORD size = 0;
  // The table can grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD status = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (status == NO_ERROR) return table;
    if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    table.assign(size / sizeof(std::uint64_t) + 1, 0);
  }
  return std::nullopt;
}

std::uint16_t rowPort(DWORD port) { return ntohs(static_cast<u_short>(port)); }

bool usable(DWORD state, DWORD pid) {
  // A connection that no process holds any more is listed under process 0.
  return pid != 0 && state != MIB_TCP_STATE_TIME_WAIT && state != MIB_TCP_STATE_CLOSED;
}

std::optional<DWORD> ownerIpv4(const TcpEnd& local, const TcpEnd& remote) {
  auto buffer = connectionTable(AF_INET);
  if (!buffer) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer->data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (rowPort(row.dwLocalPort) == local.port && rowPort(row.dwRemotePort) == remote.port &&
        std::memcmp(&row.dwLocalAddr, local.address.data(), 4) == 0 &&
        std::memcmp(&row.dwRemoteAddr, remote.address.data(), 4) == 0 &&
        usable(row.dwState, row.dwOwningPid)) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

std::optional<DWORD> ownerIpv6(const TcpEnd& local, const TcpEnd& remote) {
  auto buffer = connectionTable(AF_INET6);
  if (!buffer) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer->data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (rowPort(row.dwLocalPort) == local.port && rowPort(row.dwRemotePort) == remote.port &&
        std::memcmp(row.ucLocalAddr, local.address.data(), 16) == 0 &&
        std::memcmp(row.ucRemoteAddr, remote.address.data(), 16) == 0 &&
        usable(row.dwState, row.dwOwningPid)) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

TcpEnd mappedIpv6(const TcpEnd& v4) {
  TcpEnd mapped{.v6 = true, .port = v4.port};
  mapped.address[10] = mapped.address[11] = 0xff;
  std::memcpy(mapped.address.data() + 12, v4.address.data(), 4);
  return mapped;
}

// The process owning the TCP connection whose own local end is `local` and
// remote end `remote`.
std::optional<DWORD> owningProcess(const TcpEnd& localEnd, const TcpEnd& remoteEnd) {
  const TcpEnd local = plainIpv4(localEnd);
  const TcpEnd remote = plainIpv4(remoteEnd);
  if (local.v6 != remote.v6) return std::nullopt;
  if (local.v6) return ownerIpv6(local, remote);
  if (auto pid = ownerIpv4(local, remote)) return pid;
  // A dual-stack IPv6 socket connected to an IPv4 address, should the
  // system list it with its IPv4-mapped ends.
  return ownerIpv6(mappedIpv6(local), mappedIpv6(remote));
}

// The user of a process token, as a TOKEN_USER in an aligned buffer.
std::unique_ptr<std::uint64_t[]> tokenUser(HANDLE token) {
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

std::unique_ptr<std::uint64_t[]> processUser(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return nullptr;
  return tokenUser(token.get());
}

PSID sidOf(const std::unique_ptr<std::uint64_t[]>& user) {
  return reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid;
}

}  // namespace

PeerOwner loopbackPeerOwner(const TcpEnd& ours, const TcpEnd& peer) {
  // The client's row is the one whose local end is the peer. Windows lists it
  // under its process from the connect on; Wine only once the client has
  // written, so no row yet leaves the owner unknown rather than foreign.
  const auto pid = owningProcess(peer, ours);
  if (!pid) return PeerOwner::notYetKnown;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process.get()) return PeerOwner::otherUser;
  const auto theirs = processUser(process.get());
  const auto mine = processUser(GetCurrentProcess());
  return theirs && mine && EqualSid(sidOf(theirs), sidOf(mine)) ? PeerOwner::currentUser
                                                                : PeerOwner::otherUser;
}

}  // namespace orl::platform
