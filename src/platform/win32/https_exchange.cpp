// One HTTPS exchange through WinHTTP, without following redirects.
//
// WinHTTP runs in its asynchronous mode: each call starts an operation and
// this thread waits for its completion in short slices, so that a
// cancellation, the deadline or a stall ends the exchange promptly even
// while the server is silent. Closing a request handle from another thread
// does not unblock a synchronous WinHttpReceiveResponse or WinHttpReadData
// under Wine (where the Windows tests run), and an asynchronous operation
// in flight there still finishes only when the server moves or its receive
// timeout passes. So an ended exchange closes its request handle and leaves
// at once; what the operation may still touch (the callback's state and
// the read buffer) lives on the heap until WinHTTP reports the handle
// closed.
//
// WinHTTP is given the host, port and path the address was checked as; it
// never cracks the address text itself.

#include "platform/https_exchange.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <wincrypt.h>
#include <winhttp.h>

#include "platform/files.h"
#include "platform/win32/transport_hooks.h"
#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// What the status callback hands over to the waiting thread. WinHTTP may
// call back on its own threads, even after the exchange has returned.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;      // the operation started last has completed
  DWORD error = 0;        // its error, 0 when it succeeded
  DWORD bytes = 0;        // what a read delivered
  DWORD secureFlags = 0;  // why the server's certificate was refused
  std::array<char, kHttpsReadBuffer> buffer;

  void begin() {
    std::lock_guard lock(mutex);
    done = false;
    error = 0;
    bytes = 0;
  }
  void finish(DWORD failure, DWORD count) {
    {
      std::lock_guard lock(mutex);
      done = true;
      error = failure;
      bytes = count;
    }
    changed.notify_all();
  }
  void wake() {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
};

// The request handle's context value: a reference to the completion that
// WinHTTP gives back with the handle's last callback.
using CompletionRef = std::shared_ptr<Completion>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ref = reinterpret_cast<CompletionRef*>(context);
  if (!ref) return;
  Completion& c = **ref;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: c.finish(0, 0); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: c.finish(0, length); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      c.finish(result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && length >= sizeof(DWORD)) {
        std::lock_guard lock(c.mutex);
        c.secureFlags = *static_cast<const DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete ref; break;
    default: break;
  }
}

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle = nullptr) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// What the server's certificate was refused for, as WinHTTP reported it.
std::string certificateProblem(DWORD flags) {
  static constexpr std::pair<DWORD, const char*> kProblems[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "the server's certificate is not from a trusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "the server's certificate is not valid for this host name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "the server's certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server's certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
       "the server's certificate is not meant for a web server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server's certificate is not valid"},
  };
  for (const auto& [flag, text] : kProblems) {
    if (flags & flag) return text;
  }
  return {};
}

// WinHTTP's own text for its codes; Wine has none, so the common ones
// have a sentence here too. Failures of the network itself always get the
// words both backends use, whatever the system's language.
std::string winhttpErrorText(DWORD code) {
  static constexpr std::pair<DWORD, std::string_view> kNetwork[] = {
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, kHttpsNameNotResolved},
      {ERROR_WINHTTP_CANNOT_CONNECT, kHttpsCannotConnect},
      {ERROR_WINHTTP_CONNECTION_ERROR, kHttpsConnectionLost},
  };
  for (const auto& [known, sentence] : kNetwork) {
    if (known == code) return std::string(sentence);
  }
  std::string text = win32::errorText(code, GetModuleHandleW(L"winhttp.dll"));
  if (!text.starts_with("windows error")) return text;
  static constexpr std::pair<DWORD, const char*> kTexts[] = {
      {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's answer could not be read"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "the secure connection could not be set up"},
      {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate was refused"},
  };
  for (const auto& [known, sentence] : kTexts) {
    if (known == code) return sentence;
  }
  return "WinHTTP error " + std::to_string(code);
}

std::unexpected<Error> winhttpFailed(DWORD code, DWORD secureFlags = 0) {
  if (code == ERROR_WINHTTP_SECURE_FAILURE) {
    if (auto problem = certificateProblem(secureFlags); !problem.empty()) {
      return httpsRequestFailed(problem);
    }
  }
  return httpsRequestFailed(winhttpErrorText(code));
}

// Waits for the operation started last. The end reason wins over a
// completion, so an interrupted exchange reports why it was ended. WinHTTP's
// own time-out stands for the limit its timeouts were set from.
Result<DWORD> await(Completion& c, const HttpsTransferWatch& watch, std::string_view timedOut) {
  std::unique_lock lock(c.mutex);
  for (;;) {
    lock.unlock();
    if (auto ended = watch.endReason()) return std::unexpected(*ended);
    lock.lock();
    if (c.done) {
      if (c.error == ERROR_WINHTTP_TIMEOUT) return fail(std::string(timedOut));
      if (c.error) return winhttpFailed(c.error, c.secureFlags);
      return c.bytes;
    }
    const auto left = std::min<Clock::duration>(kWaitSlice, watch.deadline() - Clock::now());
    c.changed.wait_for(lock, std::max<Clock::duration>(left, std::chrono::milliseconds(1)));
  }
}

// A header's value as text; nullopt when the response has none.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The size of the head as received, for the stall accounting.
std::size_t headSize(HINTERNET request) {
  const auto raw = queryHeader(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  return raw ? raw->size() : 0;
}

Result<HttpsResponseHead> readHead(HINTERNET request) {
  HttpsResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return winhttpFailed(GetLastError());
  }
  head.status = static_cast<int>(status);
  const auto reason = queryHeader(request, WINHTTP_QUERY_STATUS_TEXT);
  head.statusText = httpStatusText(head.status, reason ? trimSpace(win32::toUtf8(*reason)) : "");
  // A missing or unreadable length counts as none.
  if (const auto length = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    head.contentLength = contentLengthValue(trimSpace(win32::toUtf8(*length)));
  }
  if (const auto location = queryHeader(request, WINHTTP_QUERY_LOCATION)) {
    head.location = trimSpace(win32::toUtf8(*location));
  }
  return head;
}

HINTERNET openSession(const HttpsTransport& transport, const std::wstring& agent) {
  const wchar_t* userAgent = agent.empty() ? nullptr : agent.c_str();
  if (const TransportHooks* hooks = transport.empty() ? nullptr : installedTransportHooks.load()) {
    return hooks->openSession(transport, userAgent);
  }
  // The system's proxy settings, with automatic discovery where the system
  // offers it (Windows 8.1 and later); older systems refuse that kind.
  if (HINTERNET session =
          WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)) {
    return session;
  }
  return WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

// Milliseconds until the deadline, as a WinHTTP timeout.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// The request's header lines as WinHTTP takes them, and the user agent
// among them, which WinHTTP sends from the session instead.
struct RequestHeaders {
  std::wstring lines;
  std::wstring agent;
};

Result<RequestHeaders> requestHeaders(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  RequestHeaders made;
  for (const auto& [name, value] : headers) {
    if (hasLineBreak(name) || hasLineBreak(value)) return fail("invalid request header");
    const auto line = win32::toWide(name + ": " + value);
    if (!line) return fail("invalid request header");
    made.lines += *line + L"\r\n";
    if (asciiLowerCase(name) == "user-agent") made.agent = *win32::toWide(value);
  }
  return made;
}

// How long each of WinHTTP's own waits may take, and what its time-out then
// stands for.
struct WaitLimit {
  int milliseconds = 0;
  std::string_view timedOut;
};

// Each of WinHTTP's own waits (a read among them) ends with the stall
// window or the deadline, whichever comes first, also for an operation
// left running after the exchange has ended. The watch counts the bytes.
WaitLimit waitLimit(const HttpsTransferWatch& watch) {
  const int untilDeadline = millisecondsUntil(watch.deadline());
  const auto window = watch.stallLimit().window.count();
  if (window < untilDeadline) return {static_cast<int>(window), kHttpsStalled};
  return {untilDeadline, kHttpsTimedOut};
}

// One request's handles, closed in the reverse order of their opening.
struct RequestHandles {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
};

Result<void> openRequest(RequestHandles& handles, const HttpsTransport& transport,
                         const std::wstring& agent, const std::wstring& host, std::uint16_t port,
                         const std::wstring& object, int waitMilliseconds) {
  handles.session.h = openSession(transport, agent);
  if (!handles.session.h) return winhttpFailed(GetLastError());
  WinHttpSetTimeouts(handles.session.h, waitMilliseconds, waitMilliseconds, waitMilliseconds,
                     waitMilliseconds);
  handles.connection.h = WinHttpConnect(handles.session.h, host.c_str(), port, 0);
  if (!handles.connection.h) return winhttpFailed(GetLastError());
  // The path and query exactly as checked: no escaping or unescaping.
  handles.request.h = WinHttpOpenRequest(handles.connection.h, L"GET", object.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE);
  if (!handles.request.h) return winhttpFailed(GetLastError());
  return {};
}

// Routes the request's callbacks to completion; the context value that
// names it. From then on the handle owns a reference to it, given back
// when the handle closes.
Result<DWORD_PTR> attachCompletion(HINTERNET request,
                                   const std::shared_ptr<Completion>& completion) {
  if (WinHttpSetStatusCallback(request, onStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                   WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return winhttpFailed(GetLastError());
  }
  auto* ref = new CompletionRef(completion);
  DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(ref);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &contextValue,
                        sizeof(contextValue))) {
    const DWORD error = GetLastError();
    delete ref;
    return winhttpFailed(error);
  }
  return contextValue;
}

// What the request carries besides its address: none of WinHTTP's own
// redirects, cookies or logins, the test transport's settings, and the
// caller's header lines.
Result<void> prepareRequest(HINTERNET request, const TransportHooks* hooks,
                            const HttpsTransport& transport, const std::wstring& headerLines) {
  DWORD disabled =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled))) {
    return winhttpFailed(GetLastError());
  }
  if (hooks) {
    if (auto prepared = hooks->prepareRequest(request, transport); !prepared) return prepared;
  }
  if (!headerLines.empty() &&
      !WinHttpAddRequestHeaders(request, headerLines.c_str(),
                                static_cast<DWORD>(headerLines.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return winhttpFailed(GetLastError());
  }
  return {};
}

// Sends the request and waits until the answer's head is in.
Result<void> sendAndReceive(HINTERNET request, DWORD_PTR contextValue, Completion& completion,
                            HttpsTransferWatch& watch, std::string_view timedOut) {
  completion.begin();
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          contextValue)) {
    return winhttpFailed(GetLastError());
  }
  if (auto sent = await(completion, watch, timedOut); !sent) {
    return std::unexpected(sent.error());
  }
  completion.begin();
  if (!WinHttpReceiveResponse(request, nullptr)) return winhttpFailed(GetLastError());
  if (auto received = await(completion, watch, timedOut); !received) {
    return std::unexpected(received.error());
  }
  watch.moved(headSize(request));
  return {};
}

// Reads the body to its end, piece by piece into onBody.
Result<void> readBody(HINTERNET request, Completion& completion, HttpsTransferWatch& watch,
                      std::string_view timedOut, std::int64_t contentLength,
                      const HttpsBodySink& onBody) {
  std::int64_t total = 0;
  for (;;) {
    completion.begin();
    if (!WinHttpReadData(request, completion.buffer.data(),
                         static_cast<DWORD>(completion.buffer.size()), nullptr)) {
      return winhttpFailed(GetLastError());
    }
    auto got = await(completion, watch, timedOut);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    watch.moved(*got);
    total += *got;
    if (auto taken = onBody(std::span<const char>(completion.buffer.data(), *got)); !taken) {
      return taken;
    }
  }
  // WinHTTP ends a body at the end of the connection without saying
  // whether the announced length arrived.
  if (contentLength >= 0 && total < contentLength) {
    return httpsRequestFailed(std::string(kHttpsConnectionLost) +
                              " (the connection ended before the whole body arrived)");
  }
  return {};
}

}  // namespace

Result<void> httpsExchange(const HttpsTransport& transport, const HttpsTarget& target,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           HttpsTransferWatch& watch, const HttpsExchangeHead& onHead,
                           const HttpsBodySink& onBody) {
  // Another transport than the system's is applied only by the test-only
  // library; the shipped program refuses one.
  const TransportHooks* hooks = transport.empty() ? nullptr : installedTransportHooks.load();
  if (!transport.empty() && !hooks) return httpsRequestFailed(kOnlySystemTransport);

  const auto host = win32::toWide(target.host);
  const auto object = win32::toWide(target.pathAndQuery);
  if (!host || !object) return httpsRequestFailed("the address is not valid");
  const auto lines = requestHeaders(headers);
  if (!lines) return std::unexpected(lines.error());

  const WaitLimit limit = waitLimit(watch);
  RequestHandles handles;
  if (auto opened = openRequest(handles, transport, lines->agent, *host, target.port, *object,
                                limit.milliseconds);
      !opened) {
    return opened;
  }
  const HINTERNET request = handles.request.h;
  auto completion = std::make_shared<Completion>();
  const auto contextValue = attachCompletion(request, completion);
  if (!contextValue) return std::unexpected(contextValue.error());
  if (auto prepared = prepareRequest(request, hooks, transport, lines->lines); !prepared) {
    return prepared;
  }

  // A cancellation wakes the wait; the wait then ends the exchange.
  watch.setInterrupt([completion] { completion->wake(); });
  struct InterruptClear {
    HttpsTransferWatch& watch;
    ~InterruptClear() { watch.setInterrupt({}); }
  } clearInterrupt{watch};

  if (auto answered = sendAndReceive(request, *contextValue, *completion, watch, limit.timedOut);
      !answered) {
    return answered;
  }
  if (hooks) {
    if (auto trusted = hooks->checkServer(request, transport); !trusted) return trusted;
  }
  auto head = readHead(request);
  if (!head) return std::unexpected(head.error());
  auto wanted = onHead(*head);
  if (!wanted) return std::unexpected(wanted.error());
  if (!*wanted) return {};
  return readBody(request, *completion, watch, limit.timedOut, head->contentLength, onBody);
}

}  // namespace orl::platform
