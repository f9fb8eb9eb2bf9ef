/*
 * Finds a parameter by walking the raw query pair by pair, decoding each key and then the value of
 * a matching one. Splitting comes before decoding, so an escaped "%26" or "%3D" stays data instead
 * of ending a pair or a key. No state is kept between calls.
 */
#include "http/query_string.h"

namespace orl::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  // A fragment is never part of the query.
  query = query.substr(0, query.find('#'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    const auto key = decodeQueryComponent(pair.substr(0, equals));
    // Like common servers, a pair holding ";" is refused, not split.
    if (key && *key == name && pair.find(';') == std::string_view::npos) {
      // A bare "a" yields an empty value, while "a=%zz&a=2" moves past the first pair and returns
      // "2".
      const auto value = equals == std::string_view::npos
                             ? std::optional<std::string>("")
                             : decodeQueryComponent(pair.substr(equals + 1));
      if (value) return value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace orl::http
