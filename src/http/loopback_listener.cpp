#include "http/loopback_listener.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/socket_base.hpp>

namespace orl::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

#ifdef _WIN32
// Claims the address for this socket alone: no other socket may bind it,
// not even one that sets SO_REUSEADDR.
using ExclusiveAddressUse =
    asio::detail::socket_option::boolean<BOOST_ASIO_OS_DEF(SOL_SOCKET), SO_EXCLUSIVEADDRUSE>;
#endif

}  // namespace

Result<std::unique_ptr<Listener>> listenLoopback(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  try {
    auto listener = std::make_unique<LoopbackListener>();
    auto& acceptor = listener->acceptor;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code ec;
    // Opened by hand: the convenient acceptor constructor sets SO_REUSEADDR,
    // which on Windows would let a second listener share the port.
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("cannot open a listening socket: " + ec.message());
#ifdef _WIN32
    acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
    // POSIX: allow binding over connections left in TIME_WAIT; two listeners
    // still cannot share the address.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return fail("cannot set up the listening socket: " + ec.message());
    acceptor.bind(endpoint, ec);
    if (ec) return fail("cannot bind " + where + ": " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on " + where + ": " + ec.message());
    auto local = acceptor.local_endpoint(ec);
    if (ec) return fail("cannot read the listening address: " + ec.message());
    listener->boundPort = local.port();
    return std::unique_ptr<Listener>(std::move(listener));
  } catch (const std::exception& e) {
    return fail("cannot listen on " + where + ": " + e.what());
  }
}

}  // namespace orl::http
