#pragma once
// Reads a request's body from the connection as the handler asks for it
// (Request::readBody): on the first read it answers an Expect: 100-continue
// and starts the body's one time limit; each read decodes at most the bytes
// asked for. After a failed read every later one fails too.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "common/result.h"
#include "http/request_parser.h"
#include "http/socket_stream.h"

namespace orl::http {

class RequestBodyReader {
 public:
  // The parser has read the request's header from stream through buffer.
  RequestBodyReader(SocketStream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
                    bool expectsContinue, std::chrono::milliseconds bodyTimeout)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        expectsContinue_(expectsContinue),
        bodyTimeout_(bodyTimeout) {}

  // At most maxBytes of the body, fewer when it ends first.
  Result<std::string> read(std::size_t maxBytes);

  // Whether a read has failed: the body may be partly unread.
  bool failed() const { return failed_; }
  // Whether the body turned out malformed, or too large in its extras.
  bool framingBroken() const { return framingBroken_; }

 private:
  bool sendContinue();

  SocketStream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool expectsContinue_;
  std::chrono::milliseconds bodyTimeout_;
  std::optional<SocketStream::Clock::time_point> deadline_;
  bool failed_ = false;
  bool framingBroken_ = false;
};

}  // namespace orl::http
