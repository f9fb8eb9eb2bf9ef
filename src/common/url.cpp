#include "common/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
// Boost.URL is built into this one translation unit instead of a library.
#include <boost/url/src.hpp>

#include "common/text.h"

namespace orl {

std::optional<ParsedUrl> parseUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  ParsedUrl url;
  url.text = std::string(text);
  url.scheme = asciiLowerCase(parsed->scheme());
  url.hasUserInfo = parsed->has_userinfo();
  // Percent escapes stay as written, so an escaped name never equals a
  // plain one.
  url.host = asciiLowerCase(parsed->encoded_host());
  switch (parsed->host_type()) {
    case boost::urls::host_type::none: url.hostKind = UrlHostKind::none; break;
    case boost::urls::host_type::name: url.hostKind = UrlHostKind::name; break;
    case boost::urls::host_type::ipv4: url.hostKind = UrlHostKind::ipv4; break;
    case boost::urls::host_type::ipv6: url.hostKind = UrlHostKind::ipv6; break;
    default: url.hostKind = UrlHostKind::other; break;
  }
  if (parsed->has_port()) url.port = std::string(parsed->port());
  url.hasAuthority = parsed->has_authority();
  url.path = std::string(parsed->encoded_path());
  url.hasQuery = parsed->has_query();
  url.query = std::string(parsed->encoded_query());
  url.hasFragment = parsed->has_fragment();
  return url;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
  auto from = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!from || !ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*from, *ref, out)) return std::nullopt;
  return std::string(out.buffer());
}

}  // namespace orl
