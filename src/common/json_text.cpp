#include "common/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace orl::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '<': out += "\\u003c"; return;
    case '>': out += "\\u003e"; return;
    case '&': out += "\\u0026"; return;
    default:
      if (c <= 0x1F) {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
  }
}

// How many continuation bytes a lead byte takes, and the range its first
// continuation byte must lie in (which rules out overlong forms, surrogates
// and code points past U+10FFFF); 0 for a byte that cannot start a sequence.
struct Lead {
  int continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Lead leadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {2};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {0};
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscapedAscii(out, c);
      ++i;
      continue;
    }
    const Lead lead = leadOf(c);
    if (lead.continuations == 0) {
      // A byte that starts nothing is replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    // A sequence cut short is replaced as a whole; the byte that broke it
    // is read again as the start of what follows.
    std::size_t n = 1;
    bool whole = true;
    for (int k = 0; k < lead.continuations; ++k, ++n) {
      if (i + n >= text.size()) {
        whole = false;
        break;
      }
      const auto next = static_cast<unsigned char>(text[i + n]);
      const unsigned char low = k == 0 ? lead.low : 0x80;
      const unsigned char high = k == 0 ? lead.high : 0xBF;
      if (next < low || next > high) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(text.substr(i, n));
    } else {
      out += kReplacement;
    }
    i += n;
  }
  out.push_back('"');
}

void appendNumber(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void appendNumber(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The same shortest-form conversion nlohmann::json writes doubles with, so
  // both writers give the same text.
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace orl::json
