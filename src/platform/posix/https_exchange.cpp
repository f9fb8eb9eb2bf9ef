// One HTTPS exchange through libcurl, without following redirects. The
// multi interface lets the transfer wait in short slices, so that a
// cancellation or the deadline ends it promptly even while the server is
// silent.

#include <algorithm>
#include <charconv>
#include <memory>

#include "common/text.h"
#include "platform/https_client.h"
#include "platform/posix/curl_library.h"

namespace orl::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(50);

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* easy) const { curl->easyCleanup(easy); }
};
struct MultiDeleter {
  const CurlLibrary* curl;
  void operator()(CURLM* multi) const { curl->multiCleanup(multi); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};

// What the callbacks share with the loop.
struct Exchange {
  const HttpsExchangeHead* onHead = nullptr;
  const HttpsBodySink* onBody = nullptr;
  HttpsResponseHead head;
  std::string reason;
  bool headComplete = false;
  bool headDelivered = false;
  bool wantBody = true;
  // Why a callback stopped the transfer; empty when it did not.
  std::optional<Error> stoppedBy;

  // Hands the head over once; false when the transfer must stop.
  bool deliverHead() {
    if (headDelivered) return wantBody;
    headDelivered = true;
    head.statusText = httpStatusText(head.status, reason);
    auto decided = (*onHead)(head);
    if (!decided) {
      stoppedBy = decided.error();
      wantBody = false;
    } else {
      wantBody = *decided;
    }
    return wantBody;
  }
};

std::optional<std::int64_t> parseLength(std::string_view value) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0) return std::nullopt;
  return n;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  const std::string text = trimSpace(line);
  if (text.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx may come first): start over.
    ex.head = HttpsResponseHead{};
    ex.reason.clear();
    ex.headComplete = false;
    const auto first = text.find(' ');
    if (first != std::string_view::npos) {
      const std::string_view rest = std::string_view(text).substr(first + 1);
      const auto second = rest.find(' ');
      const std::string_view code = rest.substr(0, second);
      std::from_chars(code.data(), code.data() + code.size(), ex.head.status);
      if (second != std::string_view::npos) ex.reason = std::string(rest.substr(second + 1));
    }
  } else if (text.empty()) {
    ex.headComplete = ex.head.status >= 200;
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::string name = asciiLowerCase(std::string_view(text).substr(0, colon));
    const std::string value = trimSpace(std::string_view(text).substr(colon + 1));
    if (name == "content-length") {
      // A missing or unreadable length counts as none; libcurl itself
      // refuses a response whose lengths conflict.
      ex.head.contentLength = parseLength(value).value_or(-1);
    } else if (name == "location") {
      ex.head.location = value;
    }
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  if (!ex.deliverHead()) return 0;  // ends the transfer with a write error
  if (auto taken = (*ex.onBody)(std::span<const char>(data, size * count)); !taken) {
    ex.stoppedBy = taken.error();
    return 0;
  }
  return size * count;
}

}  // namespace

Result<void> httpsExchange(const HttpsTransport& transport, const HttpsRequest& request,
                           Clock::time_point deadline, HttpsContext& context,
                           const HttpsExchangeHead& onHead, const HttpsBodySink& onBody) {
  if (auto ended = context.endReason(deadline)) return std::unexpected(*ended);
  auto library = curlLibrary();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& curl = **library;
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easyInit(), EasyDeleter{&curl});
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multiInit(), MultiDeleter{&curl});
  if (!easy || !multi) return fail("could not start an HTTPS request");

  Exchange ex;
  ex.onHead = &onHead;
  ex.onBody = &onBody;
  char errorText[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{&curl});
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // Appending returns the list's head, which is new only for the first line.
    curl_slist* head = curl.slistAppend(headers.get(), line.c_str());
    if (!head) return fail("could not start an HTTPS request");
    if (!headers) headers.reset(head);
  }

  CURL* h = easy.get();
  curl.easySetopt(h, CURLOPT_URL, request.url.c_str());
  curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
  curl.easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Only HTTPS, and never a redirect followed by libcurl itself.
  curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpsReadBuffer));
  curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl.easySetopt(h, CURLOPT_HEADERDATA, &ex);
  curl.easySetopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
  curl.easySetopt(h, CURLOPT_WRITEDATA, &ex);
  // A proxy's own answer to CONNECT is not the server's head.
  curl.easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!transport.proxy.empty()) {
    const std::string proxy = "http://" + transport.proxy;
    curl.easySetopt(h, CURLOPT_PROXY, proxy.c_str());
    curl.easySetopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (!transport.trustedCertificateFile.empty()) {
    curl.easySetopt(h, CURLOPT_CAINFO, transport.trustedCertificateFile.c_str());
    curl.easySetopt(h, CURLOPT_CAPATH, nullptr);
  }

  if (curl.multiAddHandle(multi.get(), h) != CURLM_OK) {
    return fail("could not start an HTTPS request");
  }
  CURLcode done = CURLE_OK;
  bool finished = false;
  std::optional<Error> endedEarly;
  while (!finished) {
    int running = 0;
    if (curl.multiPerform(multi.get(), &running) != CURLM_OK) {
      endedEarly = Error{"the HTTPS request failed"};
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl.multiInfoRead(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if ((endedEarly = context.endReason(deadline))) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(kPollSlice, deadline - Clock::now()));
    curl.multiPoll(multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(left.count(), 1)),
                   nullptr);
  }
  curl.multiRemoveHandle(multi.get(), h);

  if (endedEarly) return std::unexpected(*endedEarly);
  if (ex.stoppedBy) return std::unexpected(*ex.stoppedBy);
  if (done == CURLE_WRITE_ERROR && !ex.wantBody) return {};  // a redirect's body, not read
  if (done != CURLE_OK) {
    std::string detail = errorText[0] ? std::string(errorText) : curl.easyStrerror(done);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
    return fail("HTTPS request failed: " + detail);
  }
  // A response without a body never reached the body callback.
  ex.deliverHead();
  if (ex.stoppedBy) return std::unexpected(*ex.stoppedBy);
  return {};
}

}  // namespace orl::platform
