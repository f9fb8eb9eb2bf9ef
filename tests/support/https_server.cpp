// Blocking Asio sockets, one thread per connection (LoopbackAcceptor), one
// request per connection. Stopping also wakes stalled answers, so no thread
// stays blocked.

#include "support/https_server.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

// The client's own table of standard reason phrases, so that both ends agree.
#include "platform/https_exchange.h"
#include "platform/testing/test_transport.h"
#include "support/loopback_acceptor.h"
#include "support/test_support.h"

namespace orl::test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kChunk = 64 * 1024;

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// The folder of the test certificates, removed when the process ends.
struct CertificateFolder {
  TempDir dir;
  TestCertificates made;
  CertificateFolder();
};

CertificateFolder::CertificateFolder() {
  CertificateFolder& f = *this;
  const std::string d = f.dir.path();
  f.made.hosts = {"github.com",
                  "objects.githubusercontent.com",
                  "github-releases.githubusercontent.com",
                  "release-assets.githubusercontent.com",
                  "gyan.dev",
                  "www.gyan.dev",
                  "localhost"};
  // Loopback addresses too, for requests to an address rather than a name.
  std::string names = "IP:127.0.0.1,IP:::1";
  for (const auto& host : f.made.hosts) names += ",DNS:" + host;
  std::ofstream(d + "/server.ext") << "basicConstraints=critical,CA:FALSE\n"
                                   << "keyUsage=critical,digitalSignature\n"
                                   << "extendedKeyUsage=serverAuth\n"
                                   << "subjectAltName=" << names << "\n";
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/ca.key");
  run("openssl req -x509 -new -key " + d + "/ca.key -subj '/CN=Orlinde Test Authority' -days 30" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
      " -out " + d + "/ca.pem");
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/stranger.key");
  run("openssl req -x509 -new -key " + d + "/stranger.key -subj '/CN=Orlinde Test Authority'" +
      " -days 30 -addext basicConstraints=critical,CA:TRUE" +
      " -addext keyUsage=critical,keyCertSign,cRLSign -out " + d + "/stranger.pem");
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/server.key");
  run("openssl req -new -key " + d + "/server.key -subj /CN=github.com -out " + d + "/server.csr");
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key -CAcreateserial -days 30 -extfile " + d + "/server.ext -out " + d + "/server.pem");
  f.made.caFile = d + "/ca.pem";
  f.made.certFile = d + "/server.pem";
  f.made.keyFile = d + "/server.key";
  f.made.strangerCaFile = d + "/stranger.pem";
}

CertificateFolder& certificateFolder() {
  static CertificateFolder folder;
  return folder;
}

std::string standardReason(int status) {
  return platform::httpStatusText(status, "").substr(std::to_string(status).size() + 1);
}

}  // namespace

const TestCertificates& testCertificates() { return certificateFolder().made; }

struct HttpsTestServer::State {
  ssl::context tls{ssl::context::tls_server};

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  bool released = false;
  std::map<std::string, Answer> routes;
  std::vector<Seen> seen;
  // Started by the server once the certificate is loaded; last, so that it
  // stops before the rest goes.
  std::unique_ptr<LoopbackAcceptor> acceptor;

  void serve(tcp::socket& socket);
  template <class Stream>
  void answer(Stream& stream, const Answer& a);
  void waitUnlessStopping() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping; });
  }
  // True when the server began to stop during the pause.
  bool pauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return stopped.wait_for(lock, pause, [&] { return stopping; });
  }
  void waitForRelease() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping || released; });
  }
  // A paced answer's pause before its next piece, cut short by release()
  // when the pacing lasts only until then. True when the server began to
  // stop; *stillPaced false once the pacing is over.
  bool pauseBeforePiece(const Answer& a, bool* stillPaced) {
    if (!a.pacedUntilRelease) return pauseUnlessStopping(a.pause);
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, a.pause, [&] { return stopping || released; });
    *stillPaced = !released;
    return stopping;
  }
};

void HttpsTestServer::State::serve(tcp::socket& socket) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> connect;
  http::read(socket, buffer, connect, ec);
  if (ec) return;
  if (connect.method() != http::verb::connect) {
    asio::write(socket,
                asio::buffer(std::string_view(
                    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")),
                ec);
    return;
  }
  asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")),
              ec);
  if (ec) return;

  ssl::stream<tcp::socket&> stream(socket, tls);
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) return;
  boost::beast::flat_buffer requestBuffer;
  http::request<http::empty_body> request;
  http::read(stream, requestBuffer, request, ec);
  if (ec) return;

  std::string target(request.target());
  // The absolute form ("https://host:443/path"), which servers must accept
  // and Wine's WinHTTP sends even inside a tunnel, names the same resource.
  if (target.starts_with("https://") || target.starts_with("http://")) {
    const auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  const std::string path = target.substr(0, target.find('?'));
  Answer a;
  {
    std::lock_guard lock(mutex);
    seen.push_back(Seen{.tunnel = std::string(connect.target()),
                        .host = std::string(request[http::field::host]),
                        .target = target,
                        .userAgent = std::string(request[http::field::user_agent])});
    const auto found = routes.find(path);
    if (found == routes.end()) {
      a.status = 404;
      a.body = "no such file";
    } else {
      a = found->second;
    }
  }
  answer(stream, a);
}

template <class Stream>
void HttpsTestServer::State::answer(Stream& stream, const Answer& a) {
  boost::system::error_code ec;
  if (a.held) waitForRelease();
  std::ifstream file;
  std::uint64_t size = a.body.size();
  if (!a.file.empty()) {
    file.open(a.file, std::ios::binary);
    size = std::filesystem::file_size(a.file);
  }
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " +
                     (a.reason.empty() ? standardReason(a.status) : a.reason) + "\r\n";
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  if (a.announceLength) {
    head += "Content-Length: " + std::to_string(a.contentLength.value_or(size)) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  asio::write(stream, asio::buffer(head), ec);

  const std::uint64_t limit = std::min(size, a.dropAfter.value_or(size));
  std::string chunk(kChunk, '\0');
  bool paced = a.pacedPiece > 0;
  for (std::uint64_t sent = 0; !ec && sent < limit;) {
    if (paced && sent > 0 && pauseBeforePiece(a, &paced)) break;
    const std::uint64_t piece = paced ? std::min<std::uint64_t>(a.pacedPiece, kChunk) : kChunk;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
    if (file.is_open()) {
      file.read(chunk.data(), static_cast<std::streamsize>(n));
    } else {
      chunk.assign(a.body, sent, n);
    }
    asio::write(stream, asio::buffer(chunk.data(), n), ec);
    sent += n;
  }
  if (a.stall) waitUnlessStopping();
  // Broken off: the connection just ends. Otherwise the TLS session is
  // closed properly, which ends a body that announced no length.
  if (!a.dropAfter && !a.stall) SSL_shutdown(stream.native_handle());
  stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
}

HttpsTestServer::HttpsTestServer() : state_(std::make_unique<State>()) {
  const auto& certs = testCertificates();
  state_->tls.use_certificate_chain_file(certs.certFile);
  state_->tls.use_private_key_file(certs.keyFile, ssl::context::pem);
  state_->acceptor = std::make_unique<LoopbackAcceptor>(
      [s = state_.get()](tcp::socket& socket) { s->serve(socket); });
  port_ = state_->acceptor->port();
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->acceptor->stop([this] { state_->stopped.notify_all(); });
}

platform::HttpsTransport HttpsTestServer::transport() const {
  // Whoever takes this transport is a test, which may use it.
  platform::allowTestTransport();
  return {.proxy = "127.0.0.1:" + std::to_string(port_),
          .trustedCertificateFile = testCertificates().caFile};
}

void HttpsTestServer::route(const std::string& path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(answer);
}

std::vector<HttpsTestServer::Seen> HttpsTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

void HttpsTestServer::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->stopped.notify_all();
}

}  // namespace orl::test
