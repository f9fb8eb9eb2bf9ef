// GCC 12 takes the length Beast's parser sets before it reads it for one that
// may be unset, once the parser's field handling is inlined into the body
// reads here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "http/request_body_reader.h"

#include <algorithm>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace orl::http {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::size_t kBodyChunk = 65536;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

Result<std::string> RequestBodyReader::read(std::size_t maxBytes) {
  if (failed_) return fail("request body read failed");
  std::string out;
  // The whole body has one time limit, from the first read: a peer that
  // stalls or trickles cannot hold the thread for longer.
  if (!deadline_) deadline_ = SocketStream::Clock::now() + bodyTimeout_;
  stream_.expiresAt(*deadline_);
  if (!sendContinue()) {
    failed_ = true;
    return fail("request body read failed");
  }
  while (out.size() < maxBytes && !parser_.is_done()) {
    const std::size_t have = out.size();
    const std::size_t want = std::min(maxBytes - have, kBodyChunk);
    out.resize(have + want);
    parser_.offer(out.data() + have, want);
    boost::system::error_code ec;
    bhttp::read_some(stream_, buffer_, parser_, ec);
    out.resize(have + want - parser_.roomLeft());
    parser_.offer(nullptr, 0);
    if (ec && ec != bhttp::error::need_buffer) {
      failed_ = true;
      framingBroken_ = isParseError(ec);
      return fail("request body read failed");
    }
  }
  return out;
}

// The client waits for this before sending a body it announced with
// Expect: 100-continue; sent once, and only while body bytes remain.
bool RequestBodyReader::sendContinue() {
  if (!expectsContinue_ || parser_.is_done()) return true;
  expectsContinue_ = false;
  boost::system::error_code ec;
  boost::asio::write(stream_, boost::asio::buffer(kContinue), ec);
  return !ec;
}

}  // namespace orl::http
