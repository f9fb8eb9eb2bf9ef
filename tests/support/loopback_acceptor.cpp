#include "support/loopback_acceptor.h"

#include <utility>

namespace orl::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackAcceptor::LoopbackAcceptor(Serve serve) : serve_(std::move(serve)) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::acceptLoop() {
  for (;;) {
    auto socket = std::make_shared<Socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (ec) continue;
    open_.insert(socket);
    connections_.emplace_back([this, socket] {
      serve_(*socket);
      std::lock_guard done(mutex_);
      boost::system::error_code ignored;
      socket->close(ignored);
      open_.erase(socket);
    });
  }
}

void LoopbackAcceptor::stop(const std::function<void()>& wake) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (const auto& socket : open_) {
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  if (wake) wake();
  {
    // The accept thread is blocked in accept: a connection of our own wakes it.
    boost::system::error_code ignored;
    Socket waker(io_);
    waker.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
  }
  acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
}

}  // namespace orl::test
