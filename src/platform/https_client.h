#pragma once
// The HTTPS client: GET requests through the system's TLS stack, trust
// store and proxy settings (libcurl on Linux, WinHTTP on Windows), with
// redirects followed by this code, hop by hop, so that the caller can
// check every address before it is requested. The body arrives in pieces
// of at most 64 KiB and is never held whole. A transfer that stops moving
// ends after a minute instead of at its time limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orl::platform {

// Where requests go and whom they trust. Empty, the system decides: its
// proxy settings and its certificate authorities. Only tests fill it in,
// to reach a loopback server under real host names; the program never
// reads it from anywhere.
struct HttpsTransport {
  std::string proxy;                   // "127.0.0.1:PORT", a CONNECT proxy
  std::string trustedCertificateFile;  // PEM; trusted in place of the system's

  bool empty() const { return proxy.empty() && trustedCertificateFile.empty(); }
};

// Why a request that names another transport is refused: only the test
// build of the program can apply one.
inline constexpr std::string_view kOnlySystemTransport =
    "this program uses the system's proxy settings and certificate authorities only";

class HttpsTransferWatch;

// A request's deadline and its cancellation, shared by the thread that
// transfers and those that may end the transfer early.
class HttpsContext {
 public:
  explicit HttpsContext(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  HttpsContext(const HttpsContext&) = delete;
  HttpsContext& operator=(const HttpsContext&) = delete;

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  bool cancelled() const;
  // Ends the transfer in flight soon; callable from any thread.
  void cancel();

 private:
  // The backends reach the two below through the watch (https_exchange.h).
  friend class HttpsTransferWatch;
  // What cancel() does besides setting the flag: a backend whose calls
  // block sets how to interrupt them, and clears it before they end.
  void setInterrupt(std::function<void()> interrupt);
  // Why a transfer must end now: cancelled, or past the deadline (or the
  // request's own time limit); nothing while it may go on.
  std::optional<Error> endReason(std::chrono::steady_clock::time_point requestDeadline) const;

  const std::chrono::steady_clock::time_point deadline_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> interrupt_;
};

inline constexpr std::size_t kHttpsReadBuffer = 65536;

// How little a transfer may move: fewer than `bytes` (head and body)
// within `window` ends it with "the transfer stalled".
struct HttpsStallLimit {
  std::uint64_t bytes = 1024;
  std::chrono::milliseconds window = std::chrono::seconds(60);
};

// The words both backends use for failures of the network itself, where
// the user can only check the connection and try again.
inline constexpr std::string_view kHttpsStalled = "the transfer stalled";
inline constexpr std::string_view kHttpsTimedOut = "the transfer timed out";
inline constexpr std::string_view kHttpsNameNotResolved = "the server name could not be resolved";
inline constexpr std::string_view kHttpsCannotConnect = "no connection to the server could be made";
inline constexpr std::string_view kHttpsConnectionLost =
    "the connection to the server was reset or ended";

struct HttpsResponseHead {
  int status = 0;
  std::string statusText;           // "404 Not Found"
  std::int64_t contentLength = -1;  // -1 when the server announced none
  std::string location;             // the Location header, "" when none
};

// Sees the final response's head before any of its body; an error ends
// the exchange and is returned.
using HttpsHeadHandler = std::function<Result<void>(const HttpsResponseHead&)>;
// Takes the body piece by piece; an error ends the exchange and is returned.
using HttpsBodySink = std::function<Result<void>(std::span<const char>)>;
// Decides whether to follow a redirect to next, given the addresses
// already requested (the first one included).
using HttpsRedirectCheck =
    std::function<bool(const std::string& next, const std::vector<std::string>& requested)>;

struct HttpsRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // When false, a redirect is the final answer: its head goes to onHead
  // with the Location made absolute, for a caller that wants to know where
  // it leads rather than go there.
  bool followRedirects = true;
};

class HttpsClient {
 public:
  // timeout bounds each request from the first connection to the last
  // byte, redirects included, on top of the context's deadline.
  HttpsClient(std::chrono::milliseconds timeout, HttpsRedirectCheck redirectCheck,
              HttpsTransport transport = {}, HttpsStallLimit stallLimit = {});

  // GET request.url. A redirect (301, 302, 303, 307, 308 with a Location)
  // is followed only when redirectCheck allows it, else the exchange ends
  // with "unsafe or excessive redirect". Every other answer is final: its
  // head goes to onHead as soon as it is complete, then its body to onBody.
  // Each address is parsed once, by parseUrl, the parser the caller's
  // checks use; the connection goes to the host and port of that parse.
  Result<void> get(const HttpsRequest& request, HttpsContext& context,
                   const HttpsHeadHandler& onHead, const HttpsBodySink& onBody) const;

 private:
  std::chrono::milliseconds timeout_;
  HttpsRedirectCheck redirectCheck_;
  HttpsTransport transport_;
  HttpsStallLimit stallLimit_;
};

}  // namespace orl::platform
