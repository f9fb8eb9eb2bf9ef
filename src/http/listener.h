#pragma once
// The listening socket a server accepts its connections from.

#include <cstdint>
#include <memory>

#include "common/result.h"

namespace orl::http {

// A listening TCP socket on 127.0.0.1.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::uint16_t port() const = 0;
};

// Binds and listens on 127.0.0.1:port (0 lets the system choose). The
// address is never shared with another listener.
Result<std::unique_ptr<Listener>> listenLoopback(std::uint16_t port);

}  // namespace orl::http
