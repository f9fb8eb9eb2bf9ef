#include "http/socket_stream.h"

#include <algorithm>

#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/error.hpp>

namespace orl::http {
namespace {

namespace asio = boost::asio;
namespace socket_ops = boost::asio::detail::socket_ops;

#ifdef _WIN32
// Shutting a socket down from another thread does not reliably wake a
// select() waiting on it there (nor under Wine), so a wait looks at the
// closing flag this often.
constexpr std::chrono::milliseconds kWakeSlice{100};
#else
// shutdown() from close() wakes a waiting poll() at once; the slice only
// bounds a wait should that ever not happen.
constexpr std::chrono::milliseconds kWakeSlice{1000};
#endif

}  // namespace

bool SocketStream::waitReadable() {
  error_code ec;
  return wait(Direction::read, ec);
}

void SocketStream::shutdownSend() {
  error_code ignored;
  socket_ops::shutdown(socket_, static_cast<int>(asio::socket_base::shutdown_send), ignored);
}

bool SocketStream::isRetry(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::interrupted;
}

bool SocketStream::wait(Direction direction, error_code& ec) {
  while (true) {
    if (closing_) {
      ec = asio::error::operation_aborted;
      return false;
    }
    auto slice = kWakeSlice;
    if (deadline_ != Clock::time_point::max()) {
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) {
        ec = boost::beast::error::timeout;
        return false;
      }
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    const int msec = static_cast<int>(slice.count());
    const int ready = direction == Direction::read ? socket_ops::poll_read(socket_, 0, msec, ec)
                                                   : socket_ops::poll_write(socket_, 0, msec, ec);
    if (ready > 0) {
      ec = {};
      return true;
    }
    if (ready < 0 && ec != asio::error::interrupted) return false;
  }
}

}  // namespace orl::http
