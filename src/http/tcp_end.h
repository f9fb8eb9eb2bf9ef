#pragma once
// A connection's end as Asio names it, in the platform's terms.

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

#include "platform/loopback_peer.h"

namespace orl::http {

inline platform::TcpEnd tcpEndOf(const boost::asio::ip::tcp::endpoint& endpoint) {
  platform::TcpEnd end{.v6 = endpoint.address().is_v6(), .port = endpoint.port()};
  if (end.v6) {
    end.address = endpoint.address().to_v6().to_bytes();
  } else {
    const auto v4 = endpoint.address().to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), end.address.begin());
  }
  return end;
}

}  // namespace orl::http
