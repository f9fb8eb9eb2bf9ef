#pragma once
// Parses one request straight into our Request: header fields of any size
// up to the header limit, and body bytes copied only into the buffer that
// the body reader offers at that moment. A request whose framing could be
// read in more than one way, or whose target cannot be for this server,
// stops the parse with a refusal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include "http/http_types.h"

namespace orl::http {

// What the server answers by itself, before any handler runs.
struct Refusal {
  unsigned status;
  std::string_view message;
};
constexpr Refusal kBadRequest{400, "Bad Request"};
constexpr Refusal kHeaderTooLarge{431, "Request Header Fields Too Large"};
constexpr Refusal kNotImplemented{501, "Not Implemented"};

// Whether a read failed on the request's own bytes rather than on the
// connection (a time-out, a closed peer).
bool isParseError(const boost::system::error_code& ec);

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  explicit RequestParser(Request& req) : req_(req) {}

  unsigned version() const { return version_; }
  boost::beast::http::verb verb() const { return verb_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }

  // How many bytes of chunk extensions and trailer fields the body may
  // still carry: they count toward the header limit.
  void allowExtras(std::size_t bytes) { extrasLeft_ = bytes; }

  // Where the next body bytes go.
  void offer(char* out, std::size_t room) {
    out_ = out;
    room_ = room;
  }
  std::size_t roomLeft() const { return room_; }

 private:
  void refuse(Refusal refusal, error_code& ec);
  void spendExtras(std::size_t bytes, error_code& ec);
  void noteTransferCodings(std::string_view list);

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) override {
    spendExtras(extensions.size(), ec);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& req_;
  boost::beast::http::verb verb_ = boost::beast::http::verb::unknown;
  unsigned version_ = 11;
  char* out_ = nullptr;
  std::size_t room_ = 0;
  std::optional<Refusal> refusal_;
  bool absoluteForm_ = false;
  std::optional<std::string> targetHost_;
  int hostFields_ = 0;
  std::optional<std::string> hostField_;
  int lengthFields_ = 0;
  bool hasTransferEncoding_ = false;
  std::vector<std::string> codings_;
  std::size_t extrasLeft_ = 0;
};

}  // namespace orl::http
