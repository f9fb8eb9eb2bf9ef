#pragma once
// The loopback HTTP/1.1 server: one thread per connection, which reads its
// requests and writes its answers itself with blocking calls, so a handler
// that blocks for minutes stalls nothing else; one more thread accepts
// connections. Request bodies are read from the socket only when the handler
// asks for them (Request::readBody); a body left unread ends the connection
// after the answer. Requests whose framing is ambiguous (two Host fields, a
// repeated length, a length beside Transfer-Encoding, a coding other than
// chunked) are refused before any handler runs.

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "http/http_types.h"
#include "http/listener.h"
#include "http/server_settings.h"

namespace orl::http {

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
