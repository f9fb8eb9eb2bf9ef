#pragma once
// The listening socket behind Listener, as the server's accept loop uses it.

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/listener.h"

namespace orl::http {

// A listener made by listenLoopback, with the I/O context its accept loop
// runs on.
class LoopbackListener final : public Listener {
 public:
  LoopbackListener() : acceptor(ioc) {}
  std::uint16_t port() const override { return boundPort; }

  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t boundPort = 0;
};

}  // namespace orl::http
