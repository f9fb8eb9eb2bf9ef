// The baseline orlinde is measured against: about the least an HTTP server
// built on Boost.Beast can do. A thread per connection, blocking reads and
// writes, keep-alive, and fixed answers replayed from files that hold them
// as orlinde sent them (status line, header fields, body).
//
// Usage: minimal_server <port> <target>=<answer file>...

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Answer = http::response<http::string_body>;

bool load(const std::string& file, Answer& answer) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  http::response_parser<http::string_body> parser;
  // A Beast parser stops after the header by default; eager mode lets the single put() below go on
  // into the body.
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(asio::buffer(text), ec);
  // A file that ends before its message is complete leaves the parser not done and is refused.
  if (ec || !parser.is_done()) return false;
  answer = parser.release();
  return true;
}

// Runs on a thread of its own for one connection and returns on a read or write error or when the
// client doesn't want keep-alive; the socket then closes with its destructor. The threads share
// answers without a lock, which works because the map is no longer changed once connections are
// accepted.
void serve(tcp::socket socket, const std::map<std::string, Answer, std::less<>>& answers) {
  static const Answer notFound(http::status::not_found, 11);
  // Lives outside the loop because a read may pull in bytes of the next request, which the next
  // pass must find here.
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request<http::empty_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    // std::less<> lets find take the target's string view without building a std::string. The
    // match is exact, query included.
    const auto found = answers.find(request.target());
    http::write(socket, found == answers.end() ? notFound : found->second, ec);
    if (ec || !request.keep_alive()) return;
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <target>=<answer file>...\n", argv[0]);
    return 2;
  }
  std::map<std::string, Answer, std::less<>> answers;
  for (int i = 2; i < argc; ++i) {
    const std::string route = argv[i];
    // Splits at the first '=', so a file name may hold one but a target may not:
    // "/api/ping=a=b.http" maps "/api/ping" to "a=b.http". A repeated target keeps the last file.
    const auto split = route.find('=');
    if (split == std::string::npos ||
        !load(route.substr(split + 1), answers[route.substr(0, split)])) {
      std::fprintf(stderr, "minimal_server: cannot use %s\n", argv[i]);
      return 1;
    }
  }
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                               static_cast<unsigned short>(std::atoi(argv[1])));
  acceptor.open(endpoint.protocol(), ec);
  // Must come before bind to have effect; it allows a restart on a port whose old connections are
  // still in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "minimal_server: cannot listen on port %s: %s\n", argv[1],
                 ec.message().c_str());
    return 1;
  }
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    // std::cref is needed because std::thread copies its arguments. The reference stays valid in
    // the detached thread, as this loop never ends and so answers is never destroyed.
    std::thread(serve, std::move(socket), std::cref(answers)).detach();
  }
}
