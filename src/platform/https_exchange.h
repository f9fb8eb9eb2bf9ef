#pragma once
// What the HTTPS client shares with its backends and nobody else: where an
// exchange goes, what ends it early, the single exchange each backend
// makes, and the texts both backends build. Only platform's own sources
// and the tests (the unit tests and the test HTTPS server) include it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/https_client.h"

namespace orl::platform {

// Where one exchange goes, as parseUrl took the address apart. The backends
// connect to host and port and ask for pathAndQuery; they never read the
// address text.
struct HttpsTarget {
  std::string host;  // lower case; an IPv6 address without its brackets
  bool ipv6 = false;
  std::uint16_t port = 443;
  std::string pathAndQuery;  // "/path?query" as written, percent escapes kept
};

// The target of an https address; an error for another scheme, user
// information, a host that is no plain name or address, or a bad port.
Result<HttpsTarget> httpsTarget(std::string_view url);

// What ends a request early besides its own failures: a cancellation, the
// deadline (the context's or the request's own), or a stall. The backend
// reports every byte of head and body that arrives and asks between waits.
class HttpsTransferWatch {
 public:
  using Clock = std::chrono::steady_clock;
  HttpsTransferWatch(HttpsContext& context, Clock::time_point requestDeadline,
                     HttpsStallLimit stallLimit, Clock::time_point start = Clock::now());

  void moved(std::size_t bytes, Clock::time_point now = Clock::now());
  std::optional<Error> endReason(Clock::time_point now = Clock::now()) const;
  // The nearer of the two deadlines.
  Clock::time_point deadline() const { return deadline_; }
  const HttpsStallLimit& stallLimit() const { return stallLimit_; }
  // How the context's cancel() interrupts a backend's blocking wait; empty
  // clears it, which the backend does before the wait's state goes.
  void setInterrupt(std::function<void()> interrupt) {
    context_.setInterrupt(std::move(interrupt));
  }

 private:
  HttpsContext& context_;
  Clock::time_point deadline_;
  HttpsStallLimit stallLimit_;
  // The window starts again each time it has seen stallLimit_.bytes.
  Clock::time_point windowStart_;
  std::uint64_t movedInWindow_ = 0;
};

// The backend's single exchange: one GET without following any redirect.
// onHead decides whether the body is wanted (a redirect's is not). The
// caller has asked watch whether the request may go on just before.
using HttpsExchangeHead = std::function<Result<bool>(const HttpsResponseHead&)>;
Result<void> httpsExchange(const HttpsTransport& transport, const HttpsTarget& target,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           HttpsTransferWatch& watch, const HttpsExchangeHead& onHead,
                           const HttpsBodySink& onBody);

// "404 Not Found": the code and the server's reason phrase, or the
// standard phrase when the server sent none (HTTP/2 has none) or one that
// is not plain printable text.
std::string httpStatusText(int status, std::string_view reason);

// A Content-Length value; -1 when it is not a plain non-negative number,
// which counts as no length announced.
std::int64_t contentLengthValue(std::string_view value);

// "HTTPS request failed: " and detail, the way both backends report a
// request that failed.
std::unexpected<Error> httpsRequestFailed(std::string_view detail);

}  // namespace orl::platform
