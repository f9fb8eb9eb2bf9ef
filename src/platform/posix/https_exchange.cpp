// One HTTPS exchange through libcurl, without following redirects. The
// multi interface lets the transfer wait in short slices, so that a
// cancellation, the deadline or a stall ends it promptly even while the
// server is silent. The head is handed over as soon as its last line
// arrives, not with the first byte of a body that may never come.

#include "platform/https_exchange.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "common/text.h"
#include "platform/posix/curl_library.h"
#include "platform/posix/transport_hooks.h"

namespace orl::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// Frees a libcurl object with the library's own function for it.
template <typename Object, auto CurlLibrary::*Cleanup>
struct CurlDeleter {
  const CurlLibrary* curl;
  void operator()(Object* object) const { (curl->*Cleanup)(object); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter<CURL, &CurlLibrary::easyCleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CurlDeleter<CURLM, &CurlLibrary::multiCleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter<curl_slist, &CurlLibrary::slistFreeAll>>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter<CURLU, &CurlLibrary::urlCleanup>>;

// What the callbacks share with the loop.
struct Exchange {
  HttpsTransferWatch* watch = nullptr;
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

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.watch->moved(size * count);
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
    // The end of a final head: act on it now. Returning short ends the
    // transfer with a write error when the body is not wanted.
    ex.headComplete = ex.head.status >= 200;
    if (ex.headComplete && !ex.deliverHead()) return 0;
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::string name = asciiLowerCase(std::string_view(text).substr(0, colon));
    const std::string value = trimSpace(std::string_view(text).substr(colon + 1));
    if (name == "content-length") {
      // A missing or unreadable length counts as none; libcurl itself
      // refuses a response whose lengths conflict.
      ex.head.contentLength = contentLengthValue(value);
    } else if (name == "location") {
      ex.head.location = value;
    }
  }
  return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.watch->moved(size * count);
  if (!ex.deliverHead()) return 0;  // ends the transfer with a write error
  if (auto taken = (*ex.onBody)(std::span<const char>(data, size * count)); !taken) {
    ex.stoppedBy = taken.error();
    return 0;
  }
  return size * count;
}

// libcurl's failures of the network itself in the words both backends use,
// with libcurl's own account after them; other failures as libcurl says.
std::string failureText(CURLcode code, std::string detail) {
  std::string_view kind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = kHttpsNameNotResolved; break;
    case CURLE_COULDNT_CONNECT: kind = kHttpsCannotConnect; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: kind = kHttpsConnectionLost; break;
    default: return detail;
  }
  return std::string(kind) + " (" + detail + ")";
}

// The address from its parts, so libcurl parses no address text of its own.
Result<void> setAddress(const CurlLibrary& curl, CURLU* url, const HttpsTarget& target) {
  const std::string host = target.ipv6 ? "[" + target.host + "]" : target.host;
  const std::string port = std::to_string(target.port);
  const auto query = target.pathAndQuery.find('?');
  const std::string path = target.pathAndQuery.substr(0, query);
  const bool built =
      curl.urlSet(url, CURLUPART_SCHEME, "https", 0) == CURLUE_OK &&
      curl.urlSet(url, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK &&
      curl.urlSet(url, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
      curl.urlSet(url, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
      (query == std::string::npos ||
       curl.urlSet(url, CURLUPART_QUERY, target.pathAndQuery.c_str() + query + 1, 0) == CURLUE_OK);
  if (!built) return httpsRequestFailed("the address is not valid");
  return {};
}

Result<HeaderList> headerLines(const CurlLibrary& curl,
                               const std::vector<std::pair<std::string, std::string>>& headerList) {
  HeaderList headers(nullptr, {&curl});
  for (const auto& [name, value] : headerList) {
    const std::string line = name + ": " + value;
    // Appending returns the list's head, which is new only for the first line.
    curl_slist* head = curl.slistAppend(headers.get(), line.c_str());
    if (!head) return fail("could not start an HTTPS request");
    if (!headers) headers.reset(head);
  }
  return headers;
}

// The transfer's options: the checked address, our callbacks, and the
// transport a test names.
Result<void> setOptions(const CurlLibrary& curl, CURL* h, CURLU* url, curl_slist* headers,
                        Exchange& ex, char* errorText, const HttpsTransport& transport) {
  curl.easySetopt(h, CURLOPT_CURLU, url);
  // The path goes out as it was checked, dot segments and all.
  curl.easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
  curl.easySetopt(h, CURLOPT_HTTPHEADER, headers);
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
  if (transport.empty()) return {};
  // Another transport than the system's is applied only by the test-only
  // library; the shipped program refuses one.
  const TransportHooks* hooks = installedTransportHooks.load();
  if (!hooks) return httpsRequestFailed(kOnlySystemTransport);
  return hooks->configure(curl, h, transport);
}

// Runs the transfer in short slices until libcurl reports it done, or the
// watch ends it first; libcurl's result, or why it was ended.
Result<CURLcode> transfer(const CurlLibrary& curl, CURLM* multi, CURL* h,
                          const HttpsTransferWatch& watch) {
  if (curl.multiAddHandle(multi, h) != CURLM_OK) {
    return fail("could not start an HTTPS request");
  }
  CURLcode done = CURLE_OK;
  bool finished = false;
  std::optional<Error> endedEarly;
  while (!finished) {
    int running = 0;
    if (curl.multiPerform(multi, &running) != CURLM_OK) {
      endedEarly = Error{"the HTTPS request failed"};
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl.multiInfoRead(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if ((endedEarly = watch.endReason())) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(kPollSlice, watch.deadline() - Clock::now()));
    curl.multiPoll(multi, nullptr, 0, static_cast<int>(std::max<long long>(left.count(), 1)),
                   nullptr);
  }
  curl.multiRemoveHandle(multi, h);
  if (endedEarly) return std::unexpected(*endedEarly);
  return done;
}

// What the exchange comes to once libcurl is done with it.
Result<void> outcome(const CurlLibrary& curl, CURLcode done, Exchange& ex, const char* errorText) {
  if (ex.stoppedBy) return std::unexpected(*ex.stoppedBy);
  if (done == CURLE_WRITE_ERROR && !ex.wantBody) return {};  // a redirect's body, not read
  if (done != CURLE_OK) {
    std::string detail = errorText[0] ? std::string(errorText) : curl.easyStrerror(done);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
    return httpsRequestFailed(failureText(done, std::move(detail)));
  }
  // A response without a body never reached the body callback.
  ex.deliverHead();
  if (ex.stoppedBy) return std::unexpected(*ex.stoppedBy);
  return {};
}

}  // namespace

Result<void> httpsExchange(const HttpsTransport& transport, const HttpsTarget& target,
                           const std::vector<std::pair<std::string, std::string>>& headerList,
                           HttpsTransferWatch& watch, const HttpsExchangeHead& onHead,
                           const HttpsBodySink& onBody) {
  auto library = curlLibrary();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& curl = **library;
  // The address outlives the easy handle that points to it.
  UrlHandle url(curl.urlNew(), {&curl});
  EasyHandle easy(curl.easyInit(), {&curl});
  MultiHandle multi(curl.multiInit(), {&curl});
  if (!easy || !multi || !url) return fail("could not start an HTTPS request");
  if (auto addressed = setAddress(curl, url.get(), target); !addressed) return addressed;

  Exchange ex;
  ex.watch = &watch;
  ex.onHead = &onHead;
  ex.onBody = &onBody;
  char errorText[CURL_ERROR_SIZE] = {};
  auto headers = headerLines(curl, headerList);
  if (!headers) return std::unexpected(headers.error());
  if (auto set = setOptions(curl, easy.get(), url.get(), headers->get(), ex, errorText, transport);
      !set) {
    return set;
  }
  auto done = transfer(curl, multi.get(), easy.get(), watch);
  if (!done) return std::unexpected(done.error());
  return outcome(curl, *done, ex, errorText);
}

}  // namespace orl::platform
