#pragma once
// Absolute web addresses taken apart, and Location headers resolved against
// the address they came from.

#include <optional>
#include <string>
#include <string_view>

namespace orl {

enum class UrlHostKind { none, name, ipv4, ipv6, other };

struct ParsedUrl {
  std::string text;    // the address as given
  std::string scheme;  // lower case
  bool hasUserInfo = false;
  std::string host;  // lower case, without port (IPv6 in brackets)
  UrlHostKind hostKind = UrlHostKind::none;
  std::string port;           // as written, "" when absent
  bool hasAuthority = false;  // "//" follows the scheme (else the address is opaque)
  std::string path;           // as written, percent escapes kept
  bool hasQuery = false;
  std::string query;  // as written, without the "?"
  bool hasFragment = false;
};

// The parts of an absolute address (RFC 3986); nothing for anything else.
std::optional<ParsedUrl> parseUrl(std::string_view text);

// Where a reference (absolute, or relative like "/next") leads from base;
// nothing when either cannot be parsed.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

}  // namespace orl
