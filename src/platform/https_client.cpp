// Redirects followed hop by hop over the backend's single exchange.

#include "platform/https_client.h"

#include <algorithm>
#include <charconv>

#include "common/url.h"
#include "platform/https_exchange.h"

namespace orl::platform {

bool HttpsContext::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void HttpsContext::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (interrupt_) interrupt_();
}

void HttpsContext::setInterrupt(std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  interrupt_ = std::move(interrupt);
}

std::optional<Error> HttpsContext::endReason(
    std::chrono::steady_clock::time_point requestDeadline) const {
  if (cancelled()) return Error{"the transfer was canceled"};
  if (std::chrono::steady_clock::now() >= std::min(deadline_, requestDeadline)) {
    return Error{std::string(kHttpsTimedOut)};
  }
  return std::nullopt;
}

HttpsTransferWatch::HttpsTransferWatch(HttpsContext& context, Clock::time_point requestDeadline,
                                       HttpsStallLimit stallLimit, Clock::time_point start)
    : context_(context),
      deadline_(std::min(context.deadline(), requestDeadline)),
      stallLimit_(stallLimit),
      windowStart_(start) {}

void HttpsTransferWatch::moved(std::size_t bytes, Clock::time_point now) {
  movedInWindow_ += bytes;
  if (movedInWindow_ >= stallLimit_.bytes) {
    windowStart_ = now;
    movedInWindow_ = 0;
  }
}

std::optional<Error> HttpsTransferWatch::endReason(Clock::time_point now) const {
  if (auto ended = context_.endReason(deadline_)) return ended;
  if (now - windowStart_ >= stallLimit_.window) return Error{std::string(kHttpsStalled)};
  return std::nullopt;
}

Result<HttpsTarget> httpsTarget(std::string_view url) {
  const auto parsed = parseUrl(url);
  const auto invalid = [] { return httpsRequestFailed("the address is not valid"); };
  if (!parsed || !parsed->hasAuthority) return invalid();
  if (parsed->scheme != "https") return httpsRequestFailed("only https addresses are requested");
  // Credentials never travel in an address; a percent escape in a name
  // would be read differently by each resolver.
  if (parsed->hasUserInfo) return invalid();
  HttpsTarget target;
  switch (parsed->hostKind) {
    case UrlHostKind::name:
      if (parsed->host.empty() || parsed->host.find('%') != std::string::npos) return invalid();
      target.host = parsed->host;
      break;
    case UrlHostKind::ipv4: target.host = parsed->host; break;
    case UrlHostKind::ipv6:
      // "[::1]"; a zone ("%25eth0") names a local interface, never a server.
      if (parsed->host.find('%') != std::string::npos) return invalid();
      target.host = parsed->host.substr(1, parsed->host.size() - 2);
      target.ipv6 = true;
      break;
    default: return invalid();
  }
  if (!parsed->port.empty()) {
    const std::string& port = parsed->port;
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return invalid();
    }
    target.port = static_cast<std::uint16_t>(number);
  }
  target.pathAndQuery = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->hasQuery) target.pathAndQuery += "?" + parsed->query;
  return target;
}

HttpsClient::HttpsClient(std::chrono::milliseconds timeout, HttpsRedirectCheck redirectCheck,
                         HttpsTransport transport, HttpsStallLimit stallLimit)
    : timeout_(timeout),
      redirectCheck_(std::move(redirectCheck)),
      transport_(std::move(transport)),
      stallLimit_(stallLimit) {}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<void> HttpsClient::get(const HttpsRequest& request, HttpsContext& context,
                              const HttpsHeadHandler& onHead, const HttpsBodySink& onBody) const {
  HttpsTransferWatch watch(context, std::chrono::steady_clock::now() + timeout_, stallLimit_);
  std::vector<std::string> requested;
  HttpsRequest hop = request;
  for (;;) {
    if (auto ended = watch.endReason()) return std::unexpected(*ended);
    requested.push_back(hop.url);
    auto target = httpsTarget(hop.url);
    if (!target) return std::unexpected(target.error());
    std::string next;
    auto exchanged = httpsExchange(
        transport_, *target, hop.headers, watch,
        [&](const HttpsResponseHead& head) -> Result<bool> {
          if (isRedirect(head.status) && !head.location.empty() && !request.followRedirects) {
            HttpsResponseHead final = head;
            final.location = resolveUrl(hop.url, head.location).value_or("");
            if (auto accepted = onHead(final); !accepted) return std::unexpected(accepted.error());
            return true;
          }
          if (isRedirect(head.status) && !head.location.empty()) {
            auto resolved = resolveUrl(hop.url, head.location);
            if (!resolved || !redirectCheck_ || !redirectCheck_(*resolved, requested)) {
              return fail("unsafe or excessive redirect");
            }
            next = std::move(*resolved);
            return false;
          }
          if (auto accepted = onHead(head); !accepted) return std::unexpected(accepted.error());
          return true;
        },
        onBody);
    if (!exchanged) return exchanged;
    if (next.empty()) return {};
    hop.url = std::move(next);
  }
}

std::int64_t contentLengthValue(std::string_view value) {
  std::int64_t length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end != value.data() + value.size() || length < 0) return -1;
  return length;
}

std::unexpected<Error> httpsRequestFailed(std::string_view detail) {
  return fail("HTTPS request failed: " + std::string(detail));
}

std::string httpStatusText(int status, std::string_view reason) {
  const bool plain =
      !reason.empty() && reason.size() <= 64 &&
      std::all_of(reason.begin(), reason.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (plain) return std::to_string(status) + " " + std::string(reason);
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {200, "OK"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  }
  return std::to_string(status);
}

}  // namespace orl::platform
