#include "http/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/text.h"
#include "http/request_body_reader.h"
#include "http/request_parser.h"
#include "http/socket_stream.h"
#include "http/tcp_end.h"

namespace orl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace socket_ops = boost::asio::detail::socket_ops;
using boost::system::error_code;

// After a refusal or an unread body, keep reading (and discarding) for this
// long before closing, so the peer sees the answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
// Beast reads at most this much at a time; the read buffer holds a whole
// header plus one read, and no more: a chunk-size line or a trailer section
// that does not fit fails the body read instead of growing the buffer.
constexpr std::size_t kReadRoom = 65536;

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
    if (!readHeader(parser)) return false;
    describeBody(req, parser);
    RequestBodyReader body(stream_, buffer_, parser, expectsContinue(req, parser),
                           settings_.bodyTimeout);
    req.readBody = [&body](std::size_t maxBytes) { return body.read(maxBytes); };

    Response res = answer(req);
    if (closing_) return false;
    // The request itself was malformed: whatever the handler made of the
    // failed read, the answer is the server's refusal.
    if (body.framingBroken()) {
      refuseAndClose(kBadRequest);
      return false;
    }
    return sendAnswer(res, parser, body);
  }

  // Reads the request's header; false, after refusing what cannot be
  // served, when the connection ends instead.
  bool readHeader(RequestParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(headerLimit_));
    // Bodies are unlimited here; the guard and the handlers decide how much they read.
    parser.body_limit(boost::none);
    error_code ec;
    stream_.expiresAfter(settings_.headerTimeout);
    const std::size_t headerBytes = bhttp::read_header(stream_, buffer_, parser, ec);
    if (parser.refusal()) {
      refuseAndClose(*parser.refusal());
      return false;
    }
    if (ec == bhttp::error::header_limit) {
      refuseAndClose(kHeaderTooLarge);
      return false;
    }
    if (isParseError(ec)) {
      refuseAndClose(kBadRequest);
      return false;
    }
    if (ec) return false;  // timed out, or the client went away
    parser.allowExtras(headerLimit_ - std::min(headerBytes, headerLimit_));
    return true;
  }

  static void describeBody(Request& req, const RequestParser& parser) {
    if (auto len = parser.content_length()) req.contentLength = *len;
    req.hasBody = parser.chunked() || (req.contentLength && *req.contentLength > 0);
  }

  static bool expectsContinue(const Request& req, const RequestParser& parser) {
    auto expect = req.headers.get("Expect");
    return parser.version() == 11 && expect && equalsIgnoringAsciiCase(*expect, "100-continue");
  }

  // The handler's answer, or a plain 500 when it throws.
  Response answer(Request& req) {
    Response res;
    try {
      handler_(req, res);
    } catch (...) {
      res = Response{};
      setSecurityHeaders(res);
      writePlainError(res, 500, "Internal Server Error");
    }
    return res;
  }

  // Sends the handler's answer; true when the connection stays open for
  // the next request.
  bool sendAnswer(Response& res, const RequestParser& parser, const RequestBodyReader& body) {
    // Unread body bytes must never be taken for the next request.
    const bool bodyConsumed = parser.is_done() && !body.failed();
    auto wantsClose = res.headers.get("Connection");
    const bool keepAlive = parser.keep_alive() && bodyConsumed &&
                           !(wantsClose && equalsIgnoringAsciiCase(*wantsClose, "close"));
    const unsigned version = parser.version() == 10 ? 10 : 11;
    if (!send(res, version, keepAlive, parser.verb() == bhttp::verb::head)) return false;
    if (!keepAlive) {
      if (!body.failed()) lingeringClose();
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
      if (equalsIgnoringAsciiCase(f.name, "Content-Length") ||
          equalsIgnoringAsciiCase(f.name, "Transfer-Encoding") ||
          equalsIgnoringAsciiCase(f.name, "Connection")) {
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
  void refuseAndClose(Refusal refusal) {
    Response res;
    setSecurityHeaders(res);
    writePlainError(res, refusal.status, refusal.message);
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
