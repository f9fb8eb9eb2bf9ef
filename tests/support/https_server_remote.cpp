// The Windows side of the loopback HTTPS test server: a client of the
// Linux build's server (tests/fixtures/https_test_server.cpp) that
// scripts/wine-tests runs beside the tests and names in
// ORL_TEST_HTTPS_CONTROL ("127.0.0.1:PORT"). Files cross between the
// systems by name: Wine maps Windows paths to Linux ones and back.

#include <windows.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "platform/testing/test_transport.h"
#include "support/https_server.h"
#include "support/test_support.h"

namespace orl::test {
namespace {

using json = nlohmann::json;

// The control port, 0 when the run offers none.
std::uint16_t controlPort() {
  const char* value = std::getenv("ORL_TEST_HTTPS_CONTROL");
  if (!value) return 0;
  const std::string text = value;
  const auto colon = text.rfind(':');
  std::uint16_t port = 0;
  const char* first = text.data() + (colon == std::string::npos ? 0 : colon + 1);
  std::from_chars(first, text.data() + text.size(), port);
  return port;
}

// One control request; a failure fails the test and gives null.
json control(const std::string& method, const std::string& target, const json& body = {}) {
  HttpCall call{.method = method, .target = target};
  if (!body.is_null()) call.body = body.dump();
  const auto answer = httpCall(controlPort(), call);
  if (answer.status != 200) {
    ADD_FAILURE() << "the HTTPS test server's control answered " << answer.status << " to "
                  << method << " " << target << ": " << answer.body;
    return nullptr;
  }
  return json::parse(answer.body, nullptr, false);
}

// Wine's own conversions, with the Z: drive (Wine's view of "/") as the
// fallback.
std::string linuxPath(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const int size = MultiByteToWideChar(CP_UTF8, 0, windowsPath.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, windowsPath.c_str(), -1, wide.data(), size);
  if (convert) {
    if (char* unix = convert(wide.c_str())) {
      std::string path = unix;
      HeapFree(GetProcessHeap(), 0, unix);
      return path;
    }
  }
  std::string path = windowsPath;
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string windowsPath(const std::string& linuxPath) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  const auto convert = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (convert) {
    if (WCHAR* dos = convert(linuxPath.c_str())) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, dos, -1, nullptr, 0, nullptr, nullptr);
      std::string path(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
      WideCharToMultiByte(CP_UTF8, 0, dos, -1, path.data(), size, nullptr, nullptr);
      HeapFree(GetProcessHeap(), 0, dos);
      return path;
    }
  }
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::uint16_t proxyPort(const json& answer) {
  if (!answer.is_object() || !answer.contains("proxy")) return 0;
  const std::string proxy = answer["proxy"].get<std::string>();
  std::uint16_t port = 0;
  const auto colon = proxy.rfind(':');
  if (colon != std::string::npos) {
    std::from_chars(proxy.data() + colon + 1, proxy.data() + proxy.size(), port);
  }
  return port;
}

}  // namespace

const TestCertificates& testCertificates() {
  static TestCertificates certificates;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!controlPort()) return;
    const json answer = control("GET", "/transport");
    if (!answer.is_object()) return;
    certificates.caFile = windowsPath(answer.value("caFile", ""));
    certificates.certFile = windowsPath(answer.value("certFile", ""));
    certificates.keyFile = windowsPath(answer.value("keyFile", ""));
    certificates.strangerCaFile = windowsPath(answer.value("strangerCaFile", ""));
    certificates.hosts = answer.value("hosts", std::vector<std::string>{});
  });
  return certificates;
}

struct HttpsTestServer::State {};

// Each server starts from a reset: no routes, no requests seen.
HttpsTestServer::HttpsTestServer() : state_(std::make_unique<State>()) {
  if (!controlPort()) return;
  port_ = proxyPort(control("POST", "/reset", json::object()));
}

// Resetting again ends answers still stalled for a transfer that was left.
HttpsTestServer::~HttpsTestServer() {
  if (port_) control("POST", "/reset", json::object());
}

platform::HttpsTransport HttpsTestServer::transport() const {
  // Whoever takes this transport is a test, which may use it.
  platform::allowTestTransport();
  return {.proxy = "127.0.0.1:" + std::to_string(port_),
          .trustedCertificateFile = testCertificates().caFile};
}

void HttpsTestServer::route(const std::string& path, Answer answer) {
  json j = {{"path", path},
            {"status", answer.status},
            {"reason", answer.reason},
            {"headers", answer.headers},
            {"bodyHex", toHex(std::span(reinterpret_cast<const std::uint8_t*>(answer.body.data()),
                                        answer.body.size()))},
            {"file", answer.file.empty() ? "" : linuxPath(answer.file)},
            {"announceLength", answer.announceLength},
            {"stall", answer.stall},
            {"held", answer.held},
            {"pacedPiece", answer.pacedPiece},
            {"pauseMs", answer.pause.count()},
            {"pacedUntilRelease", answer.pacedUntilRelease}};
  if (answer.contentLength) j["contentLength"] = *answer.contentLength;
  if (answer.dropAfter) j["dropAfter"] = *answer.dropAfter;
  control("POST", "/route", j);
}

std::vector<HttpsTestServer::Seen> HttpsTestServer::requests() const {
  std::vector<Seen> seen;
  const json list = control("GET", "/requests");
  if (!list.is_array()) return seen;
  for (const auto& s : list) {
    seen.push_back(Seen{.tunnel = s.value("tunnel", ""),
                        .host = s.value("host", ""),
                        .target = s.value("target", ""),
                        .userAgent = s.value("userAgent", "")});
  }
  return seen;
}

void HttpsTestServer::release() { control("POST", "/release", json::object()); }

}  // namespace orl::test
