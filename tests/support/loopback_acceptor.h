#pragma once
// Accepting connections for the test servers: blocking Asio sockets on an
// ephemeral 127.0.0.1 port, one thread per connection. Stopping shuts down
// every open socket, wakes the blocked accept with a connection of its own
// and joins every thread, so no thread stays blocked in a read.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orl::test {

class LoopbackAcceptor {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Answers one connection; the socket is closed once it returns.
  using Serve = std::function<void(Socket&)>;

  // Listens at once and serves each connection with serve on a thread of its own.
  explicit LoopbackAcceptor(Serve serve);
  ~LoopbackAcceptor();  // stops
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  std::uint16_t port() const { return port_; }
  // Shuts down every open connection, then calls wake (where a server wakes
  // the connections that wait on conditions of its own), and joins every
  // thread; a second call does nothing.
  void stop(const std::function<void()>& wake = nullptr);

 private:
  void acceptLoop();

  Serve serve_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  std::mutex mutex_;  // the three below
  bool stopping_ = false;
  std::set<std::shared_ptr<Socket>> open_;
  std::vector<std::thread> connections_;
};

}  // namespace orl::test
