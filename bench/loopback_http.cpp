/*
 * Runs one HTTP exchange at a time over a blocking IPv4 loopback socket. Request text goes out
 * whole, then the answer is cut from buffer_, which fill() tops up and takeLine() and takeBytes()
 * consume from the front. Bytes read past the wanted piece stay in buffer_, so status line, fields
 * and body must be taken in wire order and to the end before the next request on that connection.
 * Failures come back as Result errors and are passed up unchanged.
 */
#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace orl::bench {
namespace {

// The caller owns the returned descriptor and must close it; -1 means that no connection was made
// and nothing is left open.
int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can become.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// For "\t 42 " first is 2 and last is 3, so substr(2, 2) gives "42". Text of blanks only gives an
// empty string.
std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Parsing stops at the first character that is no digit of the base, so "1a;x" in base 16 gives
// 26. Empty text, a leading blank or sign, and a value too large for size_t give nullopt.
std::optional<std::size_t> parseSize(const std::string& text, int base) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

Result<Connection> Connection::open(std::uint16_t port, std::chrono::milliseconds ioLimit) {
  int fd = connectLoopback(port);
  if (fd < 0) return fail("cannot connect to 127.0.0.1:" + std::to_string(port));
  timeval limit{};
  // Splits the limit into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  limit.tv_sec = ioLimit.count() / 1000;
  limit.tv_usec = (ioLimit.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Turns off Nagle's algorithm, so that a small write isn't held back for an acknowledgement and
  // the wait counted as latency.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Connection(fd);
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      peerClosed_(other.peerClosed_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep using it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    peerClosed_ = other.peerClosed_;
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Connection::sendAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may accept only part of the bytes, hence the offset and the loop. MSG_NOSIGNAL turns a
    // write to a closed peer into an EPIPE error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("send failed: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

// Success means at least one new byte in buffer_, so the loops that call this always make
// progress.
Result<void> Connection::fill() {
  if (peerClosed_) return fail("the server closed the connection");
  char chunk[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A receive timeout set by SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK, not as an error
      // code of its own.
      return fail(errno == EAGAIN || errno == EWOULDBLOCK
                      ? "no answer within the time limit"
                      : std::string("receive failed: ") + std::strerror(errno));
    }
    if (n == 0) {
      peerClosed_ = true;
      return fail("the server closed the connection");
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return {};
  }
}

// Returns the line without its CRLF. Each pass searches the whole buffer, so a CR and LF that
// arrive in separate reads are still found as a pair.
Result<std::string> Connection::takeLine() {
  for (;;) {
    auto end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (auto more = fill(); !more) return std::unexpected(more.error());
  }
}

Result<std::string> Connection::takeBytes(std::size_t count) {
  while (buffer_.size() < count) {
    if (auto more = fill(); !more) return std::unexpected(more.error());
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return bytes;
}

Result<Answer> Connection::exchange(const std::string& request) {
  if (auto sent = sendAll(request); !sent) return std::unexpected(sent.error());

  auto statusLine = takeLine();
  if (!statusLine) return std::unexpected(statusLine.error());
  Answer answer;
  // "HTTP/1.1 200 OK"
  if (statusLine->size() < 12 || statusLine->compare(0, 5, "HTTP/") != 0) {
    return fail("malformed status line: " + *statusLine);
  }
  // "HTTP/1.1 " is 9 characters long, so the code starts at index 9; the minimum of 12 leaves room
  // for its three digits.
  answer.status = std::atoi(statusLine->c_str() + 9);

  std::optional<std::size_t> contentLength;
  bool chunked = false;
  for (;;) {
    auto line = takeLine();
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    // Field names are case-insensitive in HTTP, so they are compared in lower case.
    std::string name = lowerCase(line->substr(0, colon));
    std::string value = trim(line->substr(colon + 1));
    if (name == "content-length") {
      contentLength = parseSize(value, 10);
      if (!contentLength) return fail("malformed Content-Length: " + value);
    }
    if (name == "content-type") answer.contentType = value;
    if (name == "transfer-encoding" && lowerCase(value).find("chunked") != std::string::npos) {
      chunked = true;
    }
  }

  // Chunked coding wins when a Content-Length is present too, as HTTP/1.1 requires.
  if (chunked) {
    for (;;) {
      auto sizeLine = takeLine();
      if (!sizeLine) return std::unexpected(sizeLine.error());
      auto size = parseSize(*sizeLine, 16);  // extensions after ';' are ignored
      if (!size) return fail("malformed chunk size: " + *sizeLine);
      if (*size == 0) {
        // Trailers end with an empty line.
        for (;;) {
          auto trailer = takeLine();
          if (!trailer) return std::unexpected(trailer.error());
          if (trailer->empty()) break;
        }
        break;
      }
      // The CRLF after the chunk data is consumed but not kept: for "5\r\nhello\r\n" 7 bytes are
      // taken and 5 appended.
      auto data = takeBytes(*size + 2);
      if (!data) return std::unexpected(data.error());
      answer.body.append(*data, 0, *size);
    }
  } else if (contentLength) {
    auto data = takeBytes(*contentLength);
    if (!data) return std::unexpected(data.error());
    answer.body = std::move(*data);
  } else {
    // No length: the body runs until the server closes.
    while (fill()) {
    }
    answer.body = std::move(buffer_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    buffer_.clear();
  }
  return answer;
}

std::string getRequest(const std::string& target, std::uint16_t port, const std::string& token) {
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!token.empty()) request += "X-ORL-Capability: " + token + "\r\n";
  // The blank line ends the header; the server would go on waiting for fields without it.
  return request + "\r\n";
}

std::string postRequest(const std::string& target, const std::string& body, std::uint16_t port,
                        const std::string& token) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // Content-Length counts the bytes of body, not its characters, so UTF-8 text is framed
  // correctly.
  return "POST " + target + " HTTP/1.1\r\nHost: " + address + "\r\nOrigin: http://" + address +
         "\r\nX-ORL-Capability: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

bool portOpen(std::uint16_t port) {
  int fd = connectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace orl::bench
