#pragma once
// A connection's non-blocking socket as a synchronous Beast stream: each call
// tries the socket first and waits only when it has nothing, until the
// deadline or until the connection is closing.

#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/buffer_sequence_adapter.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace orl::http {

using NativeSocket = boost::asio::detail::socket_type;

class SocketStream {
 public:
  using Clock = std::chrono::steady_clock;
  using error_code = boost::system::error_code;

  SocketStream(NativeSocket socket, const std::atomic<bool>& closing)
      : socket_(socket), closing_(closing) {}

  void expiresAfter(std::chrono::milliseconds wait) { deadline_ = Clock::now() + wait; }
  void expiresAt(Clock::time_point deadline) { deadline_ = deadline; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    namespace socket_ops = boost::asio::detail::socket_ops;
    return transferSome<boost::asio::mutable_buffer>(
        buffers, Direction::read, ec, [&](auto& bufs, error_code& transferError) {
          return socket_ops::recv(socket_, bufs.buffers(), bufs.count(), 0, transferError);
        });
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    namespace socket_ops = boost::asio::detail::socket_ops;
    return transferSome<boost::asio::const_buffer>(
        buffers, Direction::write, ec, [&](auto& bufs, error_code& transferError) {
          return socket_ops::send(socket_, bufs.buffers(), bufs.count(), 0, transferError);
        });
  }

  // The throwing forms complete the stream concepts; the connection uses
  // the error_code ones.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return orThrow([&](error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return orThrow([&](error_code& ec) { return write_some(buffers, ec); });
  }

  // Waits until something can be read (or the peer has gone).
  bool waitReadable();

  void shutdownSend();

 private:
  enum class Direction { read, write };

  // One recv() or send() as soon as the socket takes it. A read of nothing
  // means the peer has closed its end.
  template <class Buffer, class Buffers, class Transfer>
  std::size_t transferSome(const Buffers& buffers, Direction direction, error_code& ec,
                           Transfer transfer) {
    boost::asio::detail::buffer_sequence_adapter<Buffer, Buffers> bufs(buffers);
    ec = {};
    if (bufs.all_empty()) return 0;
    while (true) {
      if (closing_) {
        ec = boost::asio::error::operation_aborted;
        return 0;
      }
      const auto n = transfer(bufs, ec);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        if (direction == Direction::read) ec = boost::asio::error::eof;
        return 0;
      }
      if (!isRetry(ec) || !wait(direction, ec)) return 0;
    }
  }

  template <class Call>
  static std::size_t orThrow(Call call) {
    error_code ec;
    const std::size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  static bool isRetry(const error_code& ec);
  bool wait(Direction direction, error_code& ec);

  NativeSocket socket_;
  const std::atomic<bool>& closing_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace orl::http
