#pragma once
// A loopback HTTPS server for the download tests, reached the way the
// program's client reaches the internet through a proxy: every connection
// starts with "CONNECT host:443", so requests can name real hosts
// (github.com, www.gyan.dev) and still land here. The certificate, signed
// by a test authority made at test time, names those hosts. Answers can
// redirect, fail, lie about their length, stall or break off.
//
// The Windows build has no OpenSSL: there the same class is a client of the
// Linux build's server (tests/fixtures/https_test_server.cpp), which
// scripts/wine-tests runs beside the tests and names in
// ORL_TEST_HTTPS_CONTROL; paths crossing over are translated between the two
// systems' spellings.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/https_client.h"

namespace orl::test {

// The test authority and the server certificate, made once per process
// with the openssl command in a folder removed at exit.
struct TestCertificates {
  std::string caFile;    // the authority (PEM), what a client trusts
  std::string certFile;  // the server's chain (PEM)
  std::string keyFile;   // the server's key (PEM)
  // An authority of the same name and another key, which signed nothing here.
  std::string strangerCaFile;
  std::vector<std::string> hosts;  // the names the certificate is valid for
};
const TestCertificates& testCertificates();

class HttpsTestServer {
 public:
  struct Answer {
    int status = 200;
    std::string reason;  // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when file is empty
    std::string file;  // a file streamed as the body
    // The announced length; the body's own size when not set.
    std::optional<std::uint64_t> contentLength;
    bool announceLength = true;  // false: no Content-Length, the body ends with the connection
    std::optional<std::uint64_t> dropAfter;  // close the connection after these body bytes
    bool stall = false;  // after the head (and dropAfter bytes, if set) wait until the server ends
    bool held = false;   // before the head, wait until release() or the server ends
    // Send the body in pieces of this many bytes with a pause before each
    // but the first, as a slow line would; 0: as fast as the socket takes it.
    std::uint64_t pacedPiece = 0;
    std::chrono::milliseconds pause{0};
    // The pacing above lasts only until release(); the rest of the body
    // then goes at once: a line that drips until the test lets it go.
    bool pacedUntilRelease = false;
  };
  static Answer redirect(std::string location, int status = 302) {
    Answer answer;
    answer.status = status;
    answer.headers = {{"Location", std::move(location)}};
    answer.body = "moved";
    return answer;
  }

  struct Seen {
    std::string tunnel;  // the CONNECT target, "github.com:443"
    std::string host;    // the Host header
    std::string target;  // the request target, "/path?query"
    std::string userAgent;
  };

  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // False only when there is no server to reach (Windows, with
  // ORL_TEST_HTTPS_CONTROL unset); the tests skip then.
  bool available() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // What a client needs to come here and trust this server.
  platform::HttpsTransport transport() const;

  // How to answer a request target's path (without the query), whatever host.
  void route(const std::string& path, Answer answer);
  std::vector<Seen> requests() const;
  // Lets held answers go on, those waiting now and any later ones.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace orl::test
