#pragma once
// The time limits and connection limits of the loopback server.

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/loopback_peer.h"

namespace orl::http {

struct ServerSettings {
  std::chrono::milliseconds headerTimeout{5000};  // to read one request's header
  std::chrono::milliseconds idleTimeout{60000};   // keep-alive wait for the next request
  std::size_t maxHeaderBytes = 1048576;           // larger headers are refused before the guard
  // Chunk extensions and trailer fields count toward maxHeaderBytes too.
  std::chrono::milliseconds bodyTimeout{30000};   // to read one body, from the handler's first read
  std::chrono::milliseconds writeTimeout{30000};  // to write one answer
  // Connections of this user served at once. Further ones wait (the next
  // one accepted, the rest in the listen backlog) and are taken in the order
  // they came as connections end, rather than being refused: idle and slow
  // connections end at their time limits, so the page's request is delayed
  // by a flood of them, not failed.
  std::size_t maxConnections = 256;
  // Loopback is shared by every user of the machine, so each connection's
  // other end is looked up as it is accepted: another user's is closed at
  // once, without an answer, and never takes one of the slots above. One
  // whose owner the system cannot name yet is asked about again once its
  // first bytes have come (under headerTimeout), and until then it waits in
  // an allowance of its own, of this many; past it the oldest is closed.
  std::size_t maxUnknownOwners = 16;
  std::function<platform::PeerOwner(const platform::TcpEnd& ours, const platform::TcpEnd& peer)>
      peerOwner = platform::loopbackPeerOwner;
};

}  // namespace orl::http
