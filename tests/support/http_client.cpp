// The tests' HTTP/1.1 client: plain Asio sockets, every operation with a
// deadline, and a parser of its own so it shares nothing with the server.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include <boost/asio.hpp>

#include "support/test_support.h"

namespace orl::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A client socket whose operations end at a deadline.
class Socket {
 public:
  enum class Read { data, closed, timeout };

  Socket() : socket_(ioc_) {}

  bool connect(std::uint16_t port, Clock::time_point deadline) {
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    connected_ = !run([&](auto h) { socket_.async_connect(endpoint, h); }, deadline);
    return connected_;
  }

  bool connected() const { return connected_; }

  bool writeAll(std::string_view bytes, Clock::time_point deadline) {
    return !run([&](auto h) { asio::async_write(socket_, asio::buffer(bytes), h); }, deadline);
  }

  // Appends what arrives to into, read straight into its end: a timed
  // answer of some hundred kilobytes is copied as little as possible.
  Read readSome(std::string& into, Clock::time_point deadline) {
    constexpr std::size_t kRoom = 65536;
    const std::size_t before = into.size();
    error_code ec;
    into.resize_and_overwrite(before + kRoom, [&](char* data, std::size_t) {
      std::size_t n = 0;
      ec = run(
          [&](auto h) {
            socket_.async_read_some(asio::buffer(data + before, kRoom),
                                    [&n, h](error_code e, std::size_t got) {
                                      n = got;
                                      h(e, got);
                                    });
          },
          deadline);
      return before + n;
    });
    if (!ec) return Read::data;
    return ec == asio::error::timed_out ? Read::timeout : Read::closed;
  }

  void close() {
    error_code ec;
    socket_.close(ec);
    connected_ = false;
  }

 private:
  template <class Start>
  error_code run(Start&& start, Clock::time_point deadline) {
    bool done = false;
    error_code result;
    start([&](error_code ec, auto&&...) {
      done = true;
      result = ec;
    });
    ioc_.restart();
    ioc_.run_until(deadline);
    if (done) return result;
    error_code ignored;
    socket_.cancel(ignored);
    ioc_.restart();
    ioc_.run();  // lets the cancelled operation finish
    return asio::error::timed_out;
  }

  asio::io_context ioc_;
  tcp::socket socket_;
  bool connected_ = false;
};

std::string formatRequest(std::uint16_t port, const HttpCall& call, bool close) {
  std::string out = call.method + " " + call.target + " HTTP/1.1\r\n";
  bool hasHost = false;
  bool hasLength = false;
  for (const auto& [name, value] : call.headers) {
    hasHost = hasHost || sameName(name, "Host");
    hasLength = hasLength || sameName(name, "Content-Length");
  }
  if (!hasHost) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : call.headers) out += name + ": " + value + "\r\n";
  if (call.body && !hasLength)
    out += "Content-Length: " + std::to_string(call.body->size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (call.body) out += *call.body;
  return out;
}

std::optional<std::size_t> parseSize(std::string_view text, int base) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Parses one answer from the front of text. Returns the bytes it took when
// the answer is complete; an answer framed by the end of the connection is
// complete only when atEnd. Interim 1xx answers are skipped.
std::optional<std::size_t> parseOne(std::string_view text, bool atEnd, HttpAnswer& answer) {
  std::size_t start = 0;
  while (true) {
    answer = HttpAnswer{};
    const auto headerEnd = text.find("\r\n\r\n", start);
    if (headerEnd == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(start, headerEnd - start);
    const std::size_t bodyStart = headerEnd + 4;

    auto lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    const auto space = statusLine.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto status = parseSize(statusLine.substr(space + 1, 3), 10);
    if (!status) return std::nullopt;
    answer.status = static_cast<int>(*status);
    while (lineEnd != std::string_view::npos) {
      head.remove_prefix(lineEnd + 2);
      lineEnd = head.find("\r\n");
      std::string_view line = head.substr(0, lineEnd);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (answer.status >= 100 && answer.status < 200) {
      start = bodyStart;
      continue;
    }

    if (auto te = answer.header("Transfer-Encoding"); te && sameName(*te, "chunked")) {
      std::size_t pos = bodyStart;
      while (true) {
        const auto sizeEnd = text.find("\r\n", pos);
        if (sizeEnd == std::string_view::npos) return std::nullopt;
        auto size = parseSize(text.substr(pos, sizeEnd - pos), 16);
        if (!size) return std::nullopt;
        pos = sizeEnd + 2;
        if (*size == 0) {
          const auto trailerEnd = text.find("\r\n", pos);  // no trailers expected
          if (trailerEnd == std::string_view::npos) return std::nullopt;
          return trailerEnd + 2;
        }
        if (text.size() < pos + *size + 2) return std::nullopt;
        answer.body.append(text.substr(pos, *size));
        pos += *size + 2;
      }
    }
    if (auto length = answer.header("Content-Length")) {
      auto n = parseSize(*length, 10);
      if (!n) return std::nullopt;
      const bool complete = text.size() >= bodyStart + *n;
      // A long body still arriving is not copied again on every read.
      if (!complete && !atEnd) return std::nullopt;
      answer.body = std::string(text.substr(bodyStart, *n));
      if (!complete) return std::nullopt;
      return bodyStart + *n;
    }
    answer.body = std::string(text.substr(bodyStart));
    if (!atEnd) return std::nullopt;
    return text.size();
  }
}

}  // namespace

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

HttpAnswer parseAnswer(const std::string& text) {
  HttpAnswer answer;
  parseOne(text, true, answer);
  return answer;
}

HttpAnswer httpCall(std::uint16_t port, const HttpCall& call, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Socket socket;
  if (!socket.connect(port, deadline)) return {};
  // A server may answer and close before taking the whole request; read anyway.
  socket.writeAll(formatRequest(port, call, true), deadline);
  std::string received;
  HttpAnswer answer;
  while (true) {
    auto read = socket.readSome(received, deadline);
    if (read != Socket::Read::data) break;
    if (parseOne(received, false, answer)) return answer;
  }
  return parseAnswer(received);
}

std::string requestBytes(std::uint16_t port, const HttpCall& call) {
  return formatRequest(port, call, false);
}

std::string rawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Socket socket;
  if (!socket.connect(port, deadline)) return {};
  socket.writeAll(bytes, deadline);
  std::string received;
  while (socket.readSome(received, deadline) == Socket::Read::data) {
  }
  return received;
}

struct HttpConnection::Impl {
  Socket socket;
  std::string pending;  // received but not yet taken as an answer
};

HttpConnection::HttpConnection(std::uint16_t port) : impl_(new Impl), port_(port) {
  impl_->socket.connect(port, Clock::now() + std::chrono::seconds(30));
}

HttpConnection::~HttpConnection() { delete impl_; }

bool HttpConnection::connected() const { return impl_->socket.connected(); }

HttpAnswer HttpConnection::call(const HttpCall& call) {
  return exchange(formatRequest(port_, call, false));
}

HttpAnswer HttpConnection::exchange(const std::string& request) {
  if (!send(request)) return {};
  return readAnswer();
}

HttpAnswer HttpConnection::readAnswer() {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  HttpAnswer answer;
  while (true) {
    if (auto used = parseOne(impl_->pending, false, answer)) {
      impl_->pending.erase(0, *used);
      return answer;
    }
    if (impl_->socket.readSome(impl_->pending, deadline) != Socket::Read::data) break;
  }
  answer = parseAnswer(impl_->pending);
  impl_->pending.clear();
  return answer;
}

bool HttpConnection::send(const std::string& bytes) {
  return impl_->socket.writeAll(bytes, Clock::now() + std::chrono::seconds(30));
}

bool HttpConnection::closedByPeer(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    switch (impl_->socket.readSome(impl_->pending, deadline)) {
      case Socket::Read::data: continue;
      case Socket::Read::closed: return true;
      case Socket::Read::timeout: return false;
    }
  }
}

}  // namespace orl::test
