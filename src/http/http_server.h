#pragma once
// The loopback HTTP/1.1 server: one thread per connection, which reads its
// requests and writes its answers itself with blocking calls, so a handler
// that blocks for minutes stalls nothing else; one more thread accepts
// connections. Request bodies are read from the socket only when the handler
// asks for them (Request::readBody); a body left unread ends the connection
// after the answer. Requests whose framing is ambiguous (two Host fields, a
// repeated length, a length beside Transfer-Encoding, a coding other than
// chunked) are refused before any handler runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "http/http_types.h"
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

// A listening TCP socket on 127.0.0.1.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::uint16_t port() const = 0;
};

// Binds and listens on 127.0.0.1:port (0 lets the system choose). The
// address is never shared with another listener.
Result<std::unique_ptr<Listener>> listenLoopback(std::uint16_t port);

class Server {
 public:
  Server(std::unique_ptr<Listener> listener, Handler handler, ServerSettings settings = {});
  ~Server();  // stops and joins
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Accepts connections until stop(); returns the error that ended it.
  // Serves once: a second call fails.
  Result<void> serve();
  // Closes the listener and every open connection, waits for the handlers
  // still running and joins every thread; serve() returns. Meant for the
  // owner's thread, not for a handler.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orl::http
