#include "app/instance_probe.h"

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "common/text.h"

namespace orl::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kProbeBodyBytes = 64;

// One GET on loopback under a single deadline for the whole exchange.
// Runs the asynchronous steps on a private io_context so the deadline holds.
class PingExchange {
 public:
  PingExchange(std::uint16_t port, std::chrono::milliseconds limit) : stream_(ioc_) {
    stream_.expires_after(limit);
    request_.method(http::verb::get);
    request_.target("/api/ping");
    request_.version(11);
    request_.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request_.set(http::field::connection, "close");
    endpoint_ = tcp::endpoint(asio::ip::address_v4::loopback(), port);
  }

  // The first bytes of the body, or nothing on any failure.
  std::optional<std::string> run() {
    stream_.async_connect(endpoint_, [this](beast::error_code ec) {
      if (ec) return;
      http::async_write(stream_, request_, [this](beast::error_code ec, std::size_t) {
        if (ec) return;
        http::async_read_header(stream_, buffer_, parser_,
                                [this](beast::error_code ec, std::size_t) {
                                  if (ec) return;
                                  readBody();
                                });
      });
    });
    ioc_.run();
    if (!ok_) return std::nullopt;
    return body_;
  }

 private:
  void readBody() {
    if (parser_.is_done() || body_.size() >= kProbeBodyBytes) {
      ok_ = true;
      return;
    }
    parser_.get().body().data = chunk_;
    parser_.get().body().size = sizeof chunk_;
    http::async_read_some(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
      const std::size_t got = sizeof chunk_ - parser_.get().body().size;
      body_.append(chunk_, std::min(got, kProbeBodyBytes - body_.size()));
      if (ec == http::error::need_buffer) ec = {};
      if (ec == http::error::end_of_stream || ec == asio::error::eof) {
        ok_ = true;
        return;
      }
      if (ec) return;
      readBody();
    });
  }

  asio::io_context ioc_;
  beast::tcp_stream stream_;
  tcp::endpoint endpoint_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response_parser<http::buffer_body> parser_;
  char chunk_[kProbeBodyBytes];
  std::string body_;
  bool ok_ = false;
};

}  // namespace

bool probeExisting(std::uint16_t port, std::string_view expectedId,
                   std::chrono::milliseconds limit) {
  try {
    PingExchange exchange(port, limit);
    auto body = exchange.run();
    return body && trimSpace(*body) == expectedId;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orl::app
