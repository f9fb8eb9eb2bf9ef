#include "server/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/buffer_sequence_adapter.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

namespace orl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace socket_ops = boost::asio::detail::socket_ops;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// After a refusal or an unread body, keep reading (and discarding) for this
// long before closing, so the peer sees the answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kBodyChunk = 65536;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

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

bool sameText(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

bool isRetry(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::interrupted;
}

// The connection's non-blocking socket as a synchronous Beast stream: each
// call tries the socket first and waits only when it has nothing, until the
// deadline or until the connection is closing.
class SocketStream {
 public:
  SocketStream(NativeSocket socket, const std::atomic<bool>& closing)
      : socket_(socket), closing_(closing) {}

  void expiresAfter(std::chrono::milliseconds wait) { deadline_ = Clock::now() + wait; }
  void expiresNever() { deadline_ = Clock::time_point::max(); }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    asio::detail::buffer_sequence_adapter<asio::mutable_buffer, MutableBuffers> bufs(buffers);
    ec = {};
    if (bufs.all_empty()) return 0;
    while (true) {
      if (closing_) {
        ec = asio::error::operation_aborted;
        return 0;
      }
      const auto n = socket_ops::recv(socket_, bufs.buffers(), bufs.count(), 0, ec);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (!isRetry(ec) || !wait(Direction::read, ec)) return 0;
    }
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    asio::detail::buffer_sequence_adapter<asio::const_buffer, ConstBuffers> bufs(buffers);
    ec = {};
    if (bufs.all_empty()) return 0;
    while (true) {
      if (closing_) {
        ec = asio::error::operation_aborted;
        return 0;
      }
      const auto n = socket_ops::send(socket_, bufs.buffers(), bufs.count(), 0, ec);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (!isRetry(ec) || !wait(Direction::write, ec)) return 0;
    }
  }

  // The throwing forms complete the stream concepts; the connection uses
  // the error_code ones.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Waits until something can be read (or the peer has gone).
  bool waitReadable() {
    error_code ec;
    return wait(Direction::read, ec);
  }

  void shutdownSend() {
    error_code ignored;
    socket_ops::shutdown(socket_, static_cast<int>(asio::socket_base::shutdown_send), ignored);
  }

 private:
  enum class Direction { read, write };

  bool wait(Direction direction, error_code& ec) {
    while (true) {
      if (closing_) {
        ec = asio::error::operation_aborted;
        return false;
      }
      auto slice = kWakeSlice;
      if (deadline_ != Clock::time_point::max()) {
        const auto left = deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) {
          ec = beast::error::timeout;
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

  NativeSocket socket_;
  const std::atomic<bool>& closing_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

bool isParseError(const error_code& ec) {
  static const auto& category = bhttp::make_error_code(bhttp::error::bad_method).category();
  return ec.category() == category && ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

// Parses one request straight into our Request: header fields of any size
// up to the header limit, and body bytes copied only into the buffer that
// readBody offers at that moment.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {}

  unsigned version() const { return version_; }
  bhttp::verb verb() const { return verb_; }

  // Where the next body bytes go.
  void offer(char* out, std::size_t room) {
    out_ = out;
    room_ = room;
  }
  std::size_t roomLeft() const { return room_; }

 private:
  void on_request_impl(bhttp::verb method, beast::string_view methodText, beast::string_view target,
                       int version, error_code&) override {
    verb_ = method;
    version_ = static_cast<unsigned>(version);
    req_.method = std::string(methodText);
    req_.target = std::string(target);
    req_.path = req_.target.substr(0, req_.target.find('?'));
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     error_code&) override {
    req_.headers.add(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    const std::size_t n = std::min(body.size(), room_);
    std::copy_n(body.data(), n, out_);  // n is 0 when nothing is offered
    out_ += n;
    room_ -= n;
    if (n < body.size()) ec = bhttp::error::need_buffer;
    return n;
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& req_;
  bhttp::verb verb_ = bhttp::verb::unknown;
  unsigned version_ = 11;
  char* out_ = nullptr;
  std::size_t room_ = 0;
};

// The requests of one connection, one after the other.
class Session {
 public:
  Session(NativeSocket socket, const std::atomic<bool>& closing, const Handler& handler,
          const ServerSettings& settings)
      : stream_(socket, closing), closing_(closing), handler_(handler), settings_(settings) {}

  void run() {
    bool first = true;
    while (!closing_) {
      // Keep-alive: wait for the next request, unless it is already
      // buffered. Waiting before reading saves a read that would find
      // nothing, since the peer usually sends only after our answer.
      if (!first && buffer_.size() == 0) {
        stream_.expiresAfter(settings_.idleTimeout);
        if (!stream_.waitReadable()) return;
      }
      first = false;
      if (!serveOne()) return;
    }
  }

 private:
  // One request and its answer; false when the connection ends.
  bool serveOne() {
    Request req;
    RequestParser parser(req);
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        settings_.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    // Bodies are unlimited here; the guard and the handlers decide how much they read.
    parser.body_limit(boost::none);

    error_code ec;
    stream_.expiresAfter(settings_.headerTimeout);
    bhttp::read_header(stream_, buffer_, parser, ec);
    if (ec == bhttp::error::header_limit) {
      refuseAndClose(431, "Request Header Fields Too Large");
      return false;
    }
    if (isParseError(ec)) {
      refuseAndClose(400, "Bad Request");
      return false;
    }
    if (ec) return false;  // timed out, or the client went away

    if (auto len = parser.content_length()) req.contentLength = *len;
    req.hasBody = parser.chunked() || (req.contentLength && *req.contentLength > 0);

    auto expect = req.headers.get("Expect");
    bool expectContinue = parser.version() == 11 && expect && sameText(*expect, "100-continue");
    bool bodyFailed = false;
    req.readBody = [&](std::size_t maxBytes) -> Result<std::string> {
      if (bodyFailed) return fail("request body read failed");
      std::string out;
      stream_.expiresNever();
      if (expectContinue && !parser.is_done()) {
        expectContinue = false;
        error_code wec;
        asio::write(stream_, asio::buffer(kContinue), wec);
        if (wec) {
          bodyFailed = true;
          return fail("request body read failed");
        }
      }
      while (out.size() < maxBytes && !parser.is_done()) {
        const std::size_t have = out.size();
        const std::size_t want = std::min(maxBytes - have, kBodyChunk);
        out.resize(have + want);
        parser.offer(out.data() + have, want);
        error_code rec;
        bhttp::read_some(stream_, buffer_, parser, rec);
        out.resize(have + want - parser.roomLeft());
        parser.offer(nullptr, 0);
        if (rec && rec != bhttp::error::need_buffer) {
          bodyFailed = true;
          return fail("request body read failed");
        }
      }
      return out;
    };

    Response res;
    try {
      handler_(req, res);
    } catch (...) {
      res = Response{};
      setSecurityHeaders(res);
      writePlainError(res, 500, "Internal Server Error");
    }
    if (closing_) return false;

    // Unread body bytes must never be taken for the next request.
    const bool bodyConsumed = parser.is_done() && !bodyFailed;
    auto wantsClose = res.headers.get("Connection");
    const bool keepAlive =
        parser.keep_alive() && bodyConsumed && !(wantsClose && sameText(*wantsClose, "close"));
    const unsigned version = parser.version() == 10 ? 10 : 11;
    if (!send(res, version, keepAlive, parser.verb() == bhttp::verb::head)) return false;
    if (!keepAlive) {
      if (!bodyFailed) lingeringClose();
      return false;
    }
    return true;
  }

  bool send(Response& res, unsigned version, bool keepAlive, bool headOnly) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(res.status);
    if (bhttp::int_to_status(res.status) == bhttp::status::unknown) out.reason("Status");
    for (const auto& f : res.headers.fields()) {
      // Framing is the server's business.
      if (sameText(f.name, "Content-Length") || sameText(f.name, "Transfer-Encoding") ||
          sameText(f.name, "Connection")) {
        continue;
      }
      out.insert(f.name, f.value);
    }
    if (!res.headers.has("Content-Type") && !res.body.empty()) {
      out.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    }
    out.body() = std::move(res.body);
    out.content_length(out.body().size());
    out.keep_alive(keepAlive);

    bhttp::response_serializer<bhttp::string_body> serializer(out);
    error_code ec;
    stream_.expiresNever();
    if (headOnly) {
      bhttp::write_header(stream_, serializer, ec);
    } else {
      bhttp::write(stream_, serializer, ec);
    }
    return !ec;
  }

  // 400 and 431, which the server answers itself before any handler runs.
  void refuseAndClose(unsigned status, std::string_view message) {
    Response res;
    setSecurityHeaders(res);
    writePlainError(res, status, message);
    if (send(res, 11, false, false)) lingeringClose();
  }

  // Half-closes, then drains what the peer still sends for a moment: closing
  // with unread bytes would reset the connection and could destroy the
  // answer before the peer reads it.
  void lingeringClose() {
    stream_.shutdownSend();
    stream_.expiresAfter(kLingerTime);
    char sink[8192];
    error_code ec;
    while (!ec) stream_.read_some(asio::buffer(sink), ec);
  }

  SocketStream stream_;
  beast::flat_buffer buffer_;
  const std::atomic<bool>& closing_;
  const Handler& handler_;
  const ServerSettings& settings_;
};

}  // namespace

namespace {

// Whether the settings let the other end of the connection be served,
// asked once its first bytes have come (nothing is read): an HTTP client
// speaks first, and under Wine a socket is listed under its process only once
// that process has written to it.
bool peerAccepted(NativeSocket socket, const std::atomic<bool>& closing,
                  const ServerSettings& settings) {
  if (!settings.acceptPeer) return true;
  SocketStream firstBytes(socket, closing);
  firstBytes.expiresAfter(settings.headerTimeout);
  if (!firstBytes.waitReadable()) return false;
  auto toEnd = [](const asio::ip::tcp::endpoint& endpoint) {
    platform::TcpEnd end{.v6 = endpoint.address().is_v6(), .port = endpoint.port()};
    if (end.v6) {
      end.address = endpoint.address().to_v6().to_bytes();
    } else {
      const auto v4 = endpoint.address().to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), end.address.begin());
    }
    return end;
  };
  asio::ip::tcp::endpoint ours, peer;
  std::size_t oursSize = ours.capacity(), peerSize = peer.capacity();
  error_code ec;
  if (socket_ops::getsockname(socket, ours.data(), &oursSize, ec) != 0 ||
      socket_ops::getpeername(socket, peer.data(), &peerSize, false, ec) != 0) {
    return false;
  }
  ours.resize(oursSize);
  peer.resize(peerSize);
  return settings.acceptPeer(toEnd(ours), toEnd(peer));
}

}  // namespace

Connection::Connection(NativeSocket socket, Handler handler, const ServerSettings& settings)
    : handler_(std::move(handler)), settings_(settings), socket_(socket) {}

Connection::~Connection() {
  if (socket_ == asio::detail::invalid_socket) return;
  socket_ops::state_type state = 0;
  error_code ignored;
  socket_ops::close(socket_, state, true, ignored);
}

void Connection::serve() {
  // Nothing that happens on one connection may take the server down.
  try {
    socket_ops::state_type state = 0;
    error_code ec;
    if (socket_ops::set_user_non_blocking(socket_, state, true, ec) &&
        peerAccepted(socket_, closing_, settings_)) {
      Session(socket_, closing_, handler_, settings_).run();
    }
  } catch (...) {
  }
  std::lock_guard lock(socketMu_);
  error_code ignored;
  socket_ops::shutdown(socket_, static_cast<int>(asio::socket_base::shutdown_both), ignored);
  socket_ops::state_type state = 0;
  socket_ops::close(socket_, state, false, ignored);
  socket_ = asio::detail::invalid_socket;
}

void Connection::close() {
  closing_ = true;
  std::lock_guard lock(socketMu_);
  if (socket_ == asio::detail::invalid_socket) return;
  // Wakes a read or write waiting on this socket (at once on POSIX; the
  // waits also look at closing_).
  error_code ignored;
  socket_ops::shutdown(socket_, static_cast<int>(asio::socket_base::shutdown_both), ignored);
}

}  // namespace orl::http
