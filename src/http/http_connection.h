#pragma once
// One accepted connection, served on the thread that calls serve(): requests
// are read and answers written with blocking calls on that thread, so a
// request costs no hand-over to another thread. Each wait ends at its
// deadline, or soon after close() from another thread.

#include <atomic>
#include <mutex>

#include "http/http_types.h"
#include "http/server_settings.h"
#include "http/socket_stream.h"

namespace orl::http {

class Connection {
 public:
  // Owns socket from here on, also when serve() never runs.
  Connection(NativeSocket socket, Handler handler, const ServerSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits until the peer has sent something or gone, for at most the header
  // time limit; false on time-out or close().
  bool awaitFirstBytes();
  // The owner of the other end, as the settings' check answers now.
  platform::PeerOwner peerOwner() const;

  // Answers requests until the connection ends, then closes the socket.
  // Nothing that happens on the connection escapes as an exception.
  void serve();

  // From any thread: ends the connection promptly. A handler already
  // running finishes, but its answer is not sent.
  void close();

 private:
  Handler handler_;
  ServerSettings settings_;
  std::atomic<bool> closing_{false};
  std::mutex socketMu_;  // close() against the socket's own closing
  NativeSocket socket_;
};

// The owner of the other end of an accepted socket, as the settings' check
// answers now; no check counts as ours.
platform::PeerOwner peerOwnerOf(NativeSocket socket, const ServerSettings& settings);

}  // namespace orl::http
