#include "server/http_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// After a refusal or an unread body, keep reading (and discarding) for this
// long before closing, so the peer sees the answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kBodyChunk = 65536;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class AsioListener final : public Listener {
 public:
  AsioListener() : acceptor(ioc) {}
  std::uint16_t port() const override { return boundPort; }

  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::uint16_t boundPort = 0;
};

bool sameText(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// One accepted connection, served on its own thread. Its socket lives on
// the server's single I/O thread: the connection thread hands each
// operation (with its deadline) to that thread and waits for the outcome,
// so connection code reads like synchronous code while every timeout and
// every close from stop() stays on one thread.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  Handler handler;
  ServerSettings settings;
  std::atomic<bool> closing{false};
  std::atomic<bool> finished{false};
  std::thread thread;

  asio::any_io_executor io() { return stream->get_executor(); }

  // Starts one asynchronous operation on the I/O thread and waits for it.
  template <class Start>
  error_code run(Start&& start, std::size_t* transferred = nullptr) {
    if (closing) return asio::error::operation_aborted;
    std::promise<std::pair<error_code, std::size_t>> outcome;
    auto done = outcome.get_future();
    asio::post(io(), [&] {
      try {
        start([&](error_code ec, std::size_t n) { outcome.set_value({ec, n}); });
      } catch (...) {
        outcome.set_value({asio::error::fault, 0});
      }
    });
    auto [ec, n] = done.get();
    if (transferred) *transferred = n;
    return ec;
  }

  // Runs f on the I/O thread and waits for it.
  template <class F>
  void onIo(F&& f) {
    std::promise<void> ran;
    auto done = ran.get_future();
    asio::post(io(), [&] {
      try {
        f();
      } catch (...) {
      }
      ran.set_value();
    });
    done.wait();
  }

  // On the I/O thread (posted by Server::stop).
  void closeNow() {
    closing = true;
    if (!stream) return;
    error_code ec;
    stream->socket().shutdown(tcp::socket::shutdown_both, ec);
    stream->close();
  }

  // Half-closes, then drains what the peer still sends for a moment: closing
  // with unread bytes would reset the connection and could destroy the
  // answer before the peer reads it.
  void lingeringClose() {
    char sink[8192];
    bool first = true;
    while (!run([&](auto h) {
      if (first) {
        error_code ec;
        stream->socket().shutdown(tcp::socket::shutdown_send, ec);
        stream->expires_after(kLingerTime);
        first = false;
      }
      stream->async_read_some(asio::buffer(sink), h);
    })) {
    }
  }
};

void serveConnection(Connection& c);

void runConnection(Connection& c) {
  // Nothing that happens on one connection may take the server down.
  try {
    serveConnection(c);
  } catch (...) {
  }
  // The stream ends where it lived, on the I/O thread.
  c.onIo([&] {
    c.closeNow();
    c.stream.reset();
  });
}

bool sendResponse(Connection& c, Response& res, unsigned version, bool keepAlive, bool headOnly) {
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
  return !c.run([&](auto h) {
    c.stream->expires_never();
    if (headOnly) {
      bhttp::async_write_header(*c.stream, serializer, h);
    } else {
      bhttp::async_write(*c.stream, serializer, h);
    }
  });
}

// 400 and 431, which the server answers itself before any handler runs.
void refuseAndClose(Connection& c, unsigned status, std::string_view message) {
  Response res;
  setSecurityHeaders(res);
  writePlainError(res, status, message);
  if (sendResponse(c, res, 11, false, false)) c.lingeringClose();
}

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

void serveConnection(Connection& c) {
  bool first = true;
  while (!c.closing) {
    Request req;
    RequestParser parser(req);
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        c.settings.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    // Bodies are unlimited here; the guard and the handlers decide how much they read.
    parser.body_limit(boost::none);

    // Keep-alive: wait for the first byte of the next request, unless it is
    // already buffered.
    if (!first && c.buffer.size() == 0) {
      std::size_t n = 0;
      auto ec = c.run(
          [&](auto h) {
            c.stream->expires_after(c.settings.idleTimeout);
            c.stream->async_read_some(c.buffer.prepare(4096), h);
          },
          &n);
      if (ec) return;
      c.buffer.commit(n);
    }
    first = false;

    auto ec = c.run([&](auto h) {
      c.stream->expires_after(c.settings.headerTimeout);
      bhttp::async_read_header(*c.stream, c.buffer, parser, h);
    });
    if (ec == bhttp::error::header_limit) {
      refuseAndClose(c, 431, "Request Header Fields Too Large");
      return;
    }
    if (isParseError(ec)) {
      refuseAndClose(c, 400, "Bad Request");
      return;
    }
    if (ec) return;  // timed out, or the client went away

    if (auto len = parser.content_length()) req.contentLength = *len;
    req.hasBody = parser.chunked() || (req.contentLength && *req.contentLength > 0);

    auto expect = req.headers.get("Expect");
    bool expectContinue = parser.version() == 11 && expect && sameText(*expect, "100-continue");
    bool bodyFailed = false;
    req.readBody = [&](std::size_t maxBytes) -> Result<std::string> {
      if (bodyFailed) return fail("request body read failed");
      std::string out;
      if (expectContinue && !parser.is_done()) {
        expectContinue = false;
        if (c.run([&](auto h) { asio::async_write(*c.stream, asio::buffer(kContinue), h); })) {
          bodyFailed = true;
          return fail("request body read failed");
        }
      }
      while (out.size() < maxBytes && !parser.is_done()) {
        const std::size_t have = out.size();
        const std::size_t want = std::min(maxBytes - have, kBodyChunk);
        out.resize(have + want);
        parser.offer(out.data() + have, want);
        auto rec = c.run([&](auto h) {
          c.stream->expires_never();
          bhttp::async_read_some(*c.stream, c.buffer, parser, h);
        });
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
      c.handler(req, res);
    } catch (...) {
      res = Response{};
      setSecurityHeaders(res);
      writePlainError(res, 500, "Internal Server Error");
    }
    if (c.closing) return;

    // Unread body bytes must never be taken for the next request.
    const bool bodyConsumed = parser.is_done() && !bodyFailed;
    auto wantsClose = res.headers.get("Connection");
    const bool keepAlive =
        parser.keep_alive() && bodyConsumed && !(wantsClose && sameText(*wantsClose, "close"));
    const unsigned version = parser.version() == 10 ? 10 : 11;
    if (!sendResponse(c, res, version, keepAlive, parser.verb() == bhttp::verb::head)) return;
    if (!keepAlive) {
      if (!bodyFailed) c.lingeringClose();
      return;
    }
  }
}

bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset || ec == asio::error::would_block ||
         ec == asio::error::try_again || ec == asio::error::interrupted;
}

#ifdef _WIN32
// Claims the address for this socket alone: no other socket may bind it,
// not even one that sets SO_REUSEADDR.
using ExclusiveAddressUse =
    asio::detail::socket_option::boolean<BOOST_ASIO_OS_DEF(SOL_SOCKET), SO_EXCLUSIVEADDRUSE>;
#endif

}  // namespace

Result<std::unique_ptr<Listener>> listenLoopback(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  try {
    auto listener = std::make_unique<AsioListener>();
    auto& acceptor = listener->acceptor;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code ec;
    // Opened by hand: the convenient acceptor constructor sets SO_REUSEADDR,
    // which on Windows would let a second listener share the port.
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("cannot open a listening socket: " + ec.message());
#ifdef _WIN32
    acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
    // POSIX: allow binding over connections left in TIME_WAIT; two listeners
    // still cannot share the address.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return fail("cannot set up the listening socket: " + ec.message());
    acceptor.bind(endpoint, ec);
    if (ec) return fail("cannot bind " + where + ": " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on " + where + ": " + ec.message());
    auto local = acceptor.local_endpoint(ec);
    if (ec) return fail("cannot read the listening address: " + ec.message());
    listener->boundPort = local.port();
    return std::unique_ptr<Listener>(std::move(listener));
  } catch (const std::exception& e) {
    return fail("cannot listen on " + where + ": " + e.what());
  }
}

struct Server::Impl {
  std::unique_ptr<Listener> owned;
  AsioListener* listener = nullptr;
  Handler handler;
  ServerSettings settings;

  // One thread carries every socket operation and timer of the server.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread ioThread;

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  bool serving = false;
  bool acceptEnded = false;
  error_code acceptError;
  std::list<std::shared_ptr<Connection>> connections;
  std::optional<asio::steady_timer> retryTimer;

  void startIo() {
    work.emplace(listener->ioc.get_executor());
    ioThread = std::thread([this] {
      // An exception from one operation must not end the others.
      while (true) {
        try {
          listener->ioc.run();
          return;
        } catch (...) {
        }
      }
    });
  }

  // On the I/O thread.
  void startAccept() {
    listener->acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) {
        endAccept({});
        return;
      }
      if (ec && isTransientAcceptError(ec)) {
        // Out of descriptors or a peer that gave up: wait briefly, then go on.
        retryTimer.emplace(listener->ioc, std::chrono::milliseconds(50));
        retryTimer->async_wait([this](error_code timerError) {
          if (!timerError && listener->acceptor.is_open()) {
            startAccept();
          } else {
            endAccept({});
          }
        });
        return;
      }
      if (ec) {
        endAccept(ec);
        return;
      }
      launch(std::move(socket));
      startAccept();
    });
  }

  void endAccept(error_code ec) {
    error_code ignored;
    listener->acceptor.close(ignored);
    std::lock_guard lock(mu);
    acceptError = ec;
    acceptEnded = true;
    changed.notify_all();
  }

  // On the I/O thread.
  void launch(tcp::socket socket) {
    reapFinished();
    auto conn = std::make_shared<Connection>(std::move(socket));
    conn->handler = handler;
    conn->settings = settings;
    std::lock_guard lock(mu);
    if (stopping) return;
    try {
      // The thread holds only its connection, never the server.
      conn->thread = std::thread([conn] {
        runConnection(*conn);
        conn->finished = true;
      });
    } catch (...) {
      return;  // no thread to be had: drop this connection
    }
    connections.push_back(std::move(conn));
  }

  // Joins the threads of connections that have ended (their last act is
  // setting finished, so joining them waits for nothing).
  void reapFinished() {
    std::list<std::shared_ptr<Connection>> done;
    {
      std::lock_guard lock(mu);
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if ((*it)->finished) done.splice(done.end(), connections, it);
        it = next;
      }
    }
    for (auto& c : done) c->thread.join();
  }
};

Server::Server(std::unique_ptr<Listener> listener, Handler handler, ServerSettings settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener = dynamic_cast<AsioListener*>(listener.get());
  impl_->owned = std::move(listener);
  impl_->handler = std::move(handler);
  impl_->settings = settings;
  if (impl_->listener) impl_->startIo();
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->owned ? impl_->owned->port() : 0; }

Result<void> Server::serve() {
  auto& I = *impl_;
  if (!I.listener) return fail("the server needs a listener made by listenLoopback");
  std::unique_lock lock(I.mu);
  if (I.stopping) return {};
  if (I.serving || I.acceptEnded) return fail("the server has already served");
  I.serving = true;
  asio::post(I.listener->ioc, [&I] { I.startAccept(); });
  I.changed.wait(lock, [&] { return I.acceptEnded; });
  I.serving = false;
  I.changed.notify_all();
  if (I.acceptError) return fail("accepting connections failed: " + I.acceptError.message());
  return {};
}

void Server::stop() {
  auto& I = *impl_;
  if (!I.listener) return;
  std::list<std::shared_ptr<Connection>> all;
  {
    std::unique_lock lock(I.mu);
    I.stopping = true;
    for (auto& c : I.connections) {
      c->closing = true;
      asio::post(I.listener->ioc, [c] { c->closeNow(); });
    }
    asio::post(I.listener->ioc, [&I] {
      error_code ec;
      I.listener->acceptor.close(ec);
      if (I.retryTimer) I.retryTimer->cancel();
    });
    I.changed.wait(lock, [&] { return !I.serving; });
    all.swap(I.connections);
  }
  for (auto& c : all) {
    if (!c->thread.joinable()) continue;
    // A handler that stops the server cannot wait for its own thread.
    if (c->thread.get_id() == std::this_thread::get_id()) {
      c->thread.detach();
    } else {
      c->thread.join();
    }
  }
  all.clear();
  if (I.ioThread.joinable()) {
    I.work.reset();
    I.listener->ioc.stop();
    I.ioThread.join();
  }
}

}  // namespace orl::http
