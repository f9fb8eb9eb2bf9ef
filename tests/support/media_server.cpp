// Blocking Asio sockets with one thread per connection (LoopbackAcceptor):
// the simplest shape that lets a throttled answer trickle out while other
// requests go on.

#include "support/media_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>

#include "support/loopback_acceptor.h"

namespace orl::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

// A UTF-8 path for the file system (a narrow path would be read in the
// ANSI code page on Windows).
fs::path utf8Path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string contentType(std::string_view path) {
  static const std::map<std::string, std::string> types = {
      {"mp4", "video/mp4"},
      {"m4a", "audio/mp4"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"ts", "video/mp2t"},
      {"m4s", "video/iso.segment"},
      {"mpd", "application/dash+xml"},
      {"mp3", "audio/mpeg"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"html", "text/html; charset=utf-8"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto found = types.find(lower(path.substr(dot + 1)));
    if (found != types.end()) return found->second;
  }
  return "application/octet-stream";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request target as a path relative to the served folder: query and
// fragment dropped, percent escapes decoded, "." and empty elements removed.
// Nothing when it could leave the folder (".." elements, backslashes,
// drive colons, NUL).
std::optional<std::string> relativePath(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded += target[i];
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    const int high = hexDigit(target[i + 1]);
    const int low = hexDigit(target[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (decoded.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  std::string out;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view element(decoded.data() + start, end - start);
    if (element == "..") return std::nullopt;
    if (!element.empty() && element != ".") {
      if (!out.empty()) out += '/';
      out += element;
    }
    start = end + 1;
  }
  return out;
}

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

std::optional<Request> parseRequest(std::string_view head) {
  Request request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view first = head.substr(0, lineEnd);
  const auto space1 = first.find(' ');
  const auto space2 = first.rfind(' ');
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  request.method = std::string(first.substr(0, space1));
  request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd - start);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return request;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

bool readNumber(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

enum class RangeKind { none, satisfiable, unsatisfiable };

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range. Several
// ranges or a syntax we do not read are ignored (the whole file is sent),
// which HTTP allows.
RangeKind parseRange(const std::string& header, std::uint64_t size, ByteRange& range) {
  std::string_view value = trim(header);
  if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos) {
    return RangeKind::none;
  }
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return RangeKind::none;
  const std::string_view from = trim(value.substr(0, dash));
  const std::string_view to = trim(value.substr(dash + 1));
  std::uint64_t a = 0, b = 0;
  if (from.empty()) {
    if (!readNumber(to, b)) return RangeKind::none;
    if (b == 0 || size == 0) return RangeKind::unsatisfiable;
    range = {size - std::min(b, size), size - 1};
    return RangeKind::satisfiable;
  }
  if (!readNumber(from, a)) return RangeKind::none;
  if (!to.empty() && (!readNumber(to, b) || b < a)) return RangeKind::none;
  if (a >= size) return RangeKind::unsatisfiable;
  range = {a, to.empty() ? size - 1 : std::min(b, size - 1)};
  return RangeKind::satisfiable;
}

std::string statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

struct MediaServer::State {
  explicit State(std::string folder) : root(std::move(folder)) {}

  std::string root;

  std::mutex mutex;  // everything below but the acceptor
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, std::size_t> throttles;
  std::map<std::string, int> failures;
  std::map<std::string, int> requests;
  std::map<std::string, std::uint64_t> sent;
  // Last, so that it stops before the rest goes.
  LoopbackAcceptor acceptor{[this](tcp::socket& socket) { serve(socket); }};

  // Waits until the deadline; false when the server stops first.
  bool pauseUntil(Clock::time_point until) {
    std::unique_lock lock(mutex);
    return !stopped.wait_until(lock, until, [this] { return stopping; });
  }

  template <typename T>
  T setting(const std::map<std::string, T>& table, const std::string& path, T fallback) {
    std::lock_guard lock(mutex);
    if (auto found = table.find(path); found != table.end()) return found->second;
    if (auto any = table.find(""); any != table.end()) return any->second;
    return fallback;
  }

  void serve(tcp::socket& socket) {
    asio::streambuf buffer(kMaxHeaderBytes);
    while (serveOne(socket, buffer)) {
    }
  }

  bool writeText(tcp::socket& socket, const std::string& text) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(text), ec);
    return !ec;
  }

  bool writeStatus(tcp::socket& socket, int status, std::string extraHeaders, bool withBody,
                   bool keepAlive) {
    const std::string body = std::to_string(status) + " " + statusText(status) + "\n";
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n" +
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
        extraHeaders + (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    return writeText(socket, withBody ? head + body : head) && keepAlive;
  }

  // Answers one request; false when the connection should close.
  bool serveOne(tcp::socket& socket, asio::streambuf& buffer) {
    boost::system::error_code ec;
    const std::size_t headBytes = asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return false;
    const std::string head(asio::buffers_begin(buffer.data()),
                           asio::buffers_begin(buffer.data()) + headBytes);
    buffer.consume(headBytes);
    const auto request = parseRequest(head);
    if (!request) return writeStatus(socket, 400, "", true, false);

    const bool isHead = request->method == "HEAD";
    const auto connection = request->headers.find("connection");
    const bool hasBody = request->headers.contains("content-length") ||
                         request->headers.contains("transfer-encoding");
    const bool keepAlive =
        !hasBody && (connection == request->headers.end() || lower(connection->second) != "close");
    if (request->method != "GET" && !isHead) {
      return writeStatus(socket, 405, "Allow: GET, HEAD\r\n", true, false);
    }

    const auto path = relativePath(request->target);
    if (!path) return writeStatus(socket, 404, "", !isHead, keepAlive);
    {
      std::lock_guard lock(mutex);
      ++requests[*path];
    }
    const auto delay = setting(delays, *path, std::chrono::milliseconds(0));
    if (delay.count() > 0 && !pauseUntil(Clock::now() + delay)) return false;
    if (const int status = setting(failures, *path, 0); status != 0) {
      return writeStatus(socket, status, "", !isHead, keepAlive);
    }

    const fs::path file = utf8Path(root) / utf8Path(*path);
    std::error_code fileError;
    if (path->empty() || !fs::is_regular_file(file, fileError)) {
      return writeStatus(socket, 404, "", !isHead, keepAlive);
    }
    const std::uint64_t size = fs::file_size(file, fileError);
    if (fileError) return writeStatus(socket, 404, "", !isHead, keepAlive);

    ByteRange range{0, size == 0 ? 0 : size - 1};
    int status = 200;
    if (auto header = request->headers.find("range"); header != request->headers.end()) {
      switch (parseRange(header->second, size, range)) {
        case RangeKind::none: break;
        case RangeKind::satisfiable: status = 206; break;
        case RangeKind::unsatisfiable:
          return writeStatus(socket, 416, "Content-Range: bytes */" + std::to_string(size) + "\r\n",
                             !isHead, keepAlive);
      }
    }
    const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
    answer += "Content-Type: " + contentType(*path) + "\r\n";
    answer += "Content-Length: " + std::to_string(length) + "\r\n";
    answer += "Accept-Ranges: bytes\r\n";
    if (status == 206) {
      answer += "Content-Range: bytes " + std::to_string(range.first) + "-" +
                std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
    }
    if (!keepAlive) answer += "Connection: close\r\n";
    answer += "\r\n";
    if (!writeText(socket, answer)) return false;
    if (isHead || length == 0) return keepAlive;
    return sendBody(socket, file, *path, range.first, length) && keepAlive;
  }

  bool sendBody(tcp::socket& socket, const fs::path& file, const std::string& path,
                std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return false;
    const std::size_t perSecond = setting(throttles, path, std::size_t{0});
    // Throttled bodies go out in twentieths of a second's worth.
    const std::size_t chunk =
        perSecond == 0 ? kChunkBytes : std::clamp<std::size_t>(perSecond / 20, 1, kChunkBytes);
    std::vector<char> bytes(chunk);
    const auto begin = Clock::now();
    std::uint64_t done = 0;
    while (done < length) {
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(chunk, length - done));
      in.read(bytes.data(), want);
      if (in.gcount() != want) return false;
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(bytes.data(), static_cast<std::size_t>(want)), ec);
      if (ec) return false;
      done += static_cast<std::uint64_t>(want);
      {
        std::lock_guard lock(mutex);
        sent[path] += static_cast<std::uint64_t>(want);
      }
      if (perSecond != 0 && done < length) {
        const auto due = begin + std::chrono::microseconds(done * 1'000'000 / perSecond);
        if (!pauseUntil(due)) return false;
      }
    }
    return true;
  }
};

MediaServer::MediaServer(std::string root)
    : state_(std::make_unique<State>(std::move(root))), port_(state_->acceptor.port()) {}

MediaServer::~MediaServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->acceptor.stop([this] { state_->stopped.notify_all(); });
}

std::string MediaServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void MediaServer::setDelay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays[path] = delay;
}

void MediaServer::setThrottle(const std::string& path, std::size_t bytesPerSecond) {
  std::lock_guard lock(state_->mutex);
  state_->throttles[path] = bytesPerSecond;
}

void MediaServer::setFailure(const std::string& path, int status) {
  std::lock_guard lock(state_->mutex);
  state_->failures[path] = status;
}

int MediaServer::requestCount(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->requests.find(path);
  return found == state_->requests.end() ? 0 : found->second;
}

std::uint64_t MediaServer::bytesSent(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->sent.find(path);
  return found == state_->sent.end() ? 0 : found->second;
}

}  // namespace orl::test
