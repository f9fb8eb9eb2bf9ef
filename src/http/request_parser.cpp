#include "http/request_parser.h"

#include <algorithm>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "common/text.h"

namespace orl::http {
namespace {

namespace bhttp = boost::beast::http;

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// An absolute-form target, "scheme://authority/path?query", taken apart.
struct AbsoluteTarget {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;  // path and query, possibly empty
};

std::optional<AbsoluteTarget> splitAbsolute(std::string_view target) {
  const std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, colon);
  const bool letterFirst = (scheme[0] | 0x20) >= 'a' && (scheme[0] | 0x20) <= 'z';
  if (!letterFirst || !std::ranges::all_of(scheme, isSchemeChar)) return std::nullopt;
  const std::string_view afterScheme = target.substr(colon + 3);
  const std::size_t end = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
  return AbsoluteTarget{scheme, afterScheme.substr(0, end), afterScheme.substr(end)};
}

}  // namespace

bool isParseError(const boost::system::error_code& ec) {
  static const auto& category = bhttp::make_error_code(bhttp::error::bad_method).category();
  return ec.category() == category && ec != bhttp::error::end_of_stream &&
         ec != bhttp::error::partial_message;
}

void RequestParser::refuse(Refusal refusal, error_code& ec) {
  refusal_ = refusal;
  ec = bhttp::error::bad_value;
}

void RequestParser::spendExtras(std::size_t bytes, error_code& ec) {
  if (bytes > extrasLeft_) {
    extrasLeft_ = 0;
    ec = bhttp::error::header_limit;
    return;
  }
  extrasLeft_ -= bytes;
}

void RequestParser::noteTransferCodings(std::string_view list) {
  hasTransferEncoding_ = true;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view coding = trimSpace(list.substr(0, comma));
    if (!coding.empty()) codings_.emplace_back(coding);
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
}

void RequestParser::on_request_impl(bhttp::verb method, string_view methodText, string_view target,
                                    int version, error_code& ec) {
  verb_ = method;
  version_ = static_cast<unsigned>(version);
  req_.method = std::string(methodText);
  req_.target = std::string(target);
  if (auto absolute = splitAbsolute(target)) {
    // Userinfo has no place in an http or https address; an http address
    // always names a host.
    const bool http = equalsIgnoringAsciiCase(absolute->scheme, "http");
    if (absolute->authority.find('@') != std::string_view::npos ||
        (http && absolute->authority.empty())) {
      refuse(kBadRequest, ec);
      return;
    }
    absoluteForm_ = true;
    // Another scheme (https, ...) names nothing this server serves: the
    // guard sees no host and refuses it as it refuses a wrong Host.
    if (http) targetHost_ = std::string(absolute->authority);
    req_.target = std::string(absolute->rest);
    if (req_.target.empty() || req_.target[0] != '/') req_.target = "/" + req_.target;
  }
  req_.path = req_.target.substr(0, req_.target.find('?'));
}

void RequestParser::on_field_impl(bhttp::field field, string_view name, string_view value,
                                  error_code& ec) {
  if (is_header_done()) {
    // A trailer field: counted, never merged into the header the guard
    // and the handler have already seen.
    spendExtras(name.size() + value.size() + 4, ec);
    return;
  }
  if (field == bhttp::field::host) {
    if (++hostFields_ == 1) hostField_ = std::string(value);
  } else if (field == bhttp::field::content_length) {
    ++lengthFields_;
    // Beast takes "5, 5" or a repeated equal value as one length; a
    // request that states it twice is refused all the same.
    if (value.find(',') != string_view::npos) ++lengthFields_;
  } else if (field == bhttp::field::transfer_encoding) {
    noteTransferCodings(value);
  }
  req_.headers.add(std::string(name), std::string(value));
}

void RequestParser::on_header_impl(error_code& ec) {
  // HTTP/1.1 requires exactly one Host field, also beside an absolute-form
  // target, whose authority then counts in its place.
  if (hostFields_ > 1 || (version_ >= 11 && hostFields_ == 0)) return refuse(kBadRequest, ec);
  req_.host = absoluteForm_ ? targetHost_ : hostField_;
  if (lengthFields_ > 1) return refuse(kBadRequest, ec);
  if (!hasTransferEncoding_) return;
  // Beside a length, after HTTP/1.0, or not ending in chunked, the body's
  // end could be read in more than one way.
  const auto chunkedCount = std::ranges::count_if(codings_, [](const std::string& coding) {
    return equalsIgnoringAsciiCase(coding, "chunked");
  });
  if (lengthFields_ > 0 || version_ < 11 || codings_.empty() ||
      !equalsIgnoringAsciiCase(codings_.back(), "chunked") || chunkedCount > 1) {
    return refuse(kBadRequest, ec);
  }
  // Chunked is the only coding the server decodes.
  if (codings_.size() > 1) return refuse(kNotImplemented, ec);
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  const std::size_t n = std::min(body.size(), room_);
  std::copy_n(body.data(), n, out_);  // n is 0 when nothing is offered
  out_ += n;
  room_ -= n;
  if (n < body.size()) ec = bhttp::error::need_buffer;
  return n;
}

}  // namespace orl::http
