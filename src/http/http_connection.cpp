#include "http/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

#include "http/tcp_end.h"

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
// Beast reads at most this much at a time; the read buffer holds a whole
// header plus one read, and no more: a chunk-size line or a trailer section
// that does not fit fails the body read instead of growing the buffer.
constexpr std::size_t kReadRoom = 65536;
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
  void expiresAt(Clock::time_point deadline) { deadline_ = deadline; }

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

// What the server answers by itself, before any handler runs.
struct Refusal {
  unsigned status;
  std::string_view message;
};
constexpr Refusal kBadRequest{400, "Bad Request"};
constexpr Refusal kNotImplemented{501, "Not Implemented"};

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// An absolute-form target, "scheme://authority/path?query", taken apart.
struct AbsoluteTarget {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;  // path and query, possibly empty
};

std::optional<AbsoluteTarget> splitAbsolute(std::string_view target) {
  const std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, colon);
  const bool letterFirst = (scheme[0] | 0x20) >= 'a' && (scheme[0] | 0x20) <= 'z';
  if (!letterFirst || !std::ranges::all_of(scheme, isSchemeChar)) return std::nullopt;
  const std::string_view afterScheme = target.substr(colon + 3);
  const std::size_t end = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
  return AbsoluteTarget{scheme, afterScheme.substr(0, end), afterScheme.substr(end)};
}

// Parses one request straight into our Request: header fields of any size
// up to the header limit, and body bytes copied only into the buffer that
// readBody offers at that moment. A request whose framing could be read in
// more than one way, or whose target cannot be for this server, stops the
// parse with a refusal.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {}

  unsigned version() const { return version_; }
  bhttp::verb verb() const { return verb_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }

  // How many bytes of chunk extensions and trailer fields the body may
  // still carry: they count toward the header limit.
  void allowExtras(std::size_t bytes) { extrasLeft_ = bytes; }

  // Where the next body bytes go.
  void offer(char* out, std::size_t room) {
    out_ = out;
    room_ = room;
  }
  std::size_t roomLeft() const { return room_; }

 private:
  void refuse(Refusal refusal, error_code& ec) {
    refusal_ = refusal;
    ec = bhttp::error::bad_value;
  }

  void spendExtras(std::size_t bytes, error_code& ec) {
    if (bytes > extrasLeft_) {
      extrasLeft_ = 0;
      ec = bhttp::error::header_limit;
      return;
    }
    extrasLeft_ -= bytes;
  }

  void on_request_impl(bhttp::verb method, beast::string_view methodText, beast::string_view target,
                       int version, error_code& ec) override {
    verb_ = method;
    version_ = static_cast<unsigned>(version);
    req_.method = std::string(methodText);
    req_.target = std::string(target);
    if (auto absolute = splitAbsolute(target)) {
      // Userinfo has no place in an http or https address; an http address
      // always names a host.
      const bool http = sameText(absolute->scheme, "http");
      if (absolute->authority.find('@') != std::string_view::npos ||
          (http && absolute->authority.empty())) {
        refuse(kBadRequest, ec);
        return;
      }
      absoluteForm_ = true;
      // Another scheme (https, ...) names nothing this server serves: the
      // guard sees no host and refuses it as it refuses a wrong Host.
      if (http) targetHost_ = std::string(absolute->authority);
      req_.target = std::string(absolute->rest);
      if (req_.target.empty() || req_.target[0] != '/') req_.target.insert(0, "/");
    }
    req_.path = req_.target.substr(0, req_.target.find('?'));
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    if (is_header_done()) {
      // A trailer field: counted, never merged into the header the guard
      // and the handler have already seen.
      spendExtras(name.size() + value.size() + 4, ec);
      return;
    }
    if (field == bhttp::field::host) {
      if (++hostFields_ == 1) hostField_ = std::string(value);
    } else if (field == bhttp::field::content_length) {
      ++lengthFields_;
      // Beast takes "5, 5" or a repeated equal value as one length; a
      // request that states it twice is refused all the same.
      if (value.find(',') != beast::string_view::npos) ++lengthFields_;
    } else if (field == bhttp::field::transfer_encoding) {
      hasTransferEncoding_ = true;
      std::string_view list = value;
      while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view coding = trimSpace(list.substr(0, comma));
        if (!coding.empty()) codings_.emplace_back(coding);
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    }
    req_.headers.add(std::string(name), std::string(value));
  }
  void on_header_impl(error_code& ec) override {
    // HTTP/1.1 requires exactly one Host field, also beside an absolute-form
    // target, whose authority then counts in its place.
    if (hostFields_ > 1 || (version_ >= 11 && hostFields_ == 0)) return refuse(kBadRequest, ec);
    req_.host = absoluteForm_ ? targetHost_ : hostField_;
    if (lengthFields_ > 1) return refuse(kBadRequest, ec);
    if (!hasTransferEncoding_) return;
    // Beside a length, after HTTP/1.0, or not ending in chunked, the body's
    // end could be read in more than one way.
    const auto chunkedCount = std::ranges::count_if(
        codings_, [](const std::string& coding) { return sameText(coding, "chunked"); });
    if (lengthFields_ > 0 || version_ < 11 || codings_.empty() ||
        !sameText(codings_.back(), "chunked") || chunkedCount > 1) {
      return refuse(kBadRequest, ec);
    }
    // Chunked is the only coding the server decodes.
    if (codings_.size() > 1) return refuse(kNotImplemented, ec);
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    const std::size_t n = std::min(body.size(), room_);
    std::copy_n(body.data(), n, out_);  // n is 0 when nothing is offered
    out_ += n;
    room_ -= n;
    if (n < body.size()) ec = bhttp::error::need_buffer;
    return n;
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view extensions, error_code& ec) override {
    spendExtras(extensions.size(), ec);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& req_;
  bhttp::verb verb_ = bhttp::verb::unknown;
  unsigned version_ = 11;
  char* out_ = nullptr;
  std::size_t room_ = 0;
  std::optional<Refusal> refusal_;
  bool absoluteForm_ = false;
  std::optional<std::string> targetHost_;
  int hostFields_ = 0;
  std::optional<std::string> hostField_;
  int lengthFields_ = 0;
  bool hasTransferEncoding_ = false;
  std::vector<std::string> codings_;
  std::size_t extrasLeft_ = 0;
};

// The requests of one connection, one after the other.
class Session {
 public:
  Session(NativeSocket socket, const std::atomic<bool>& closing, const Handler& handler,
          const ServerSettings& settings)
      : stream_(socket, closing),
        headerLimit_(std::min<std::size_t>(settings.maxHeaderBytes,
                                           std::numeric_limits<std::uint32_t>::max())),
        buffer_(headerLimit_ + kReadRoom),
        closing_(closing),
        handler_(handler),
        settings_(settings) {}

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
    parser.header_limit(static_cast<std::uint32_t>(headerLimit_));
    // Bodies are unlimited here; the guard and the handlers decide how much they read.
    parser.body_limit(boost::none);

    error_code ec;
    stream_.expiresAfter(settings_.headerTimeout);
    const std::size_t headerBytes = bhttp::read_header(stream_, buffer_, parser, ec);
    if (parser.refusal()) {
      refuseAndClose(parser.refusal()->status, parser.refusal()->message);
      return false;
    }
    if (ec == bhttp::error::header_limit) {
      refuseAndClose(431, "Request Header Fields Too Large");
      return false;
    }
    if (isParseError(ec)) {
      refuseAndClose(400, "Bad Request");
      return false;
    }
    if (ec) return false;  // timed out, or the client went away
    parser.allowExtras(headerLimit_ - std::min(headerBytes, headerLimit_));

    if (auto len = parser.content_length()) req.contentLength = *len;
    req.hasBody = parser.chunked() || (req.contentLength && *req.contentLength > 0);

    auto expect = req.headers.get("Expect");
    bool expectContinue = parser.version() == 11 && expect && sameText(*expect, "100-continue");
    bool bodyFailed = false;
    bool framingBroken = false;  // the body turned out malformed, or too large in its extras
    std::optional<Clock::time_point> bodyDeadline;
    req.readBody = [&](std::size_t maxBytes) -> Result<std::string> {
      if (bodyFailed) return fail("request body read failed");
      std::string out;
      // The whole body has one time limit, from the first read: a peer that
      // stalls or trickles cannot hold the thread for longer.
      if (!bodyDeadline) bodyDeadline = Clock::now() + settings_.bodyTimeout;
      stream_.expiresAt(*bodyDeadline);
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
          framingBroken = isParseError(rec);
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
    // The request itself was malformed: whatever the handler made of the
    // failed read, the answer is the server's refusal.
    if (framingBroken) {
      refuseAndClose(kBadRequest.status, kBadRequest.message);
      return false;
    }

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
    // One answer, however large, gets one time limit: a peer that reads
    // slowly or not at all cannot hold the thread for longer.
    stream_.expiresAfter(settings_.writeTimeout);
    if (headOnly) {
      bhttp::write_header(stream_, serializer, ec);
    } else {
      bhttp::write(stream_, serializer, ec);
    }
    return !ec;
  }

  // 400, 431 and 501, which the server answers itself.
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
  std::size_t headerLimit_;
  beast::flat_buffer buffer_;
  const std::atomic<bool>& closing_;
  const Handler& handler_;
  const ServerSettings& settings_;
};

}  // namespace

Connection::Connection(NativeSocket socket, Handler handler, const ServerSettings& settings)
    : handler_(std::move(handler)), settings_(settings), socket_(socket) {}

Connection::~Connection() {
  if (socket_ == asio::detail::invalid_socket) return;
  socket_ops::state_type state = 0;
  error_code ignored;
  socket_ops::close(socket_, state, true, ignored);
}

platform::PeerOwner peerOwnerOf(NativeSocket socket, const ServerSettings& settings) {
  if (!settings.peerOwner) return platform::PeerOwner::currentUser;
  // Every doubt, a failure to ask included, counts as another user's.
  try {
    asio::ip::tcp::endpoint ours, peer;
    std::size_t oursSize = ours.capacity(), peerSize = peer.capacity();
    error_code ec;
    if (socket_ops::getsockname(socket, ours.data(), &oursSize, ec) != 0 ||
        socket_ops::getpeername(socket, peer.data(), &peerSize, false, ec) != 0) {
      return platform::PeerOwner::otherUser;
    }
    ours.resize(oursSize);
    peer.resize(peerSize);
    return settings.peerOwner(tcpEndOf(ours), tcpEndOf(peer));
  } catch (...) {
    return platform::PeerOwner::otherUser;
  }
}

bool Connection::awaitFirstBytes() {
  try {
    SocketStream firstBytes(socket_, closing_);
    firstBytes.expiresAfter(settings_.headerTimeout);
    // close() wakes the wait by shutting the socket down, which also reads
    // as readable.
    return firstBytes.waitReadable() && !closing_;
  } catch (...) {
    return false;
  }
}

platform::PeerOwner Connection::peerOwner() const { return peerOwnerOf(socket_, settings_); }

void Connection::serve() {
  // Nothing that happens on one connection may take the server down.
  try {
    socket_ops::state_type state = 0;
    error_code ec;
    if (socket_ops::set_user_non_blocking(socket_, state, true, ec)) {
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
