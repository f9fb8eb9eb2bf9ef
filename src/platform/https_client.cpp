// Redirects followed hop by hop over the backend's single exchange.

#include "platform/https_client.h"

#include <algorithm>

#include "common/url.h"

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
    return Error{"the transfer timed out"};
  }
  return std::nullopt;
}

HttpsClient::HttpsClient(std::chrono::milliseconds timeout, HttpsRedirectCheck redirectCheck,
                         HttpsTransport transport)
    : timeout_(timeout),
      redirectCheck_(std::move(redirectCheck)),
      transport_(std::move(transport)) {}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<void> HttpsClient::get(const HttpsRequest& request, HttpsContext& context,
                              const HttpsHeadHandler& onHead, const HttpsBodySink& onBody) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::vector<std::string> requested;
  HttpsRequest hop = request;
  for (;;) {
    requested.push_back(hop.url);
    std::string next;
    auto exchanged = httpsExchange(
        transport_, hop, deadline, context,
        [&](const HttpsResponseHead& head) -> Result<bool> {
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
