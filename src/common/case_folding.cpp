#include "common/case_folding.h"

#include <optional>
#include <vector>

#include "common/text.h"

namespace orl {
namespace {

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      return std::nullopt;
    }
    if (i + extra >= s.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cont & 0x3F);
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// Simple case folding for the letters that occur in everyday folder names.
char32_t foldCase(char32_t c) {
  auto evenUpper = [&](char32_t lo, char32_t hi) { return c >= lo && c <= hi && c % 2 == 0; };
  auto oddUpper = [&](char32_t lo, char32_t hi) { return c >= lo && c <= hi && c % 2 == 1; };
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0xB5) return 0x3BC;
  if (evenUpper(0x100, 0x12F) || evenUpper(0x132, 0x137) || oddUpper(0x139, 0x148) ||
      evenUpper(0x14A, 0x177) || oddUpper(0x179, 0x17E)) {
    return c + 1;
  }
  if (c == 0x178) return 0xFF;
  if (c == 0x17F) return 's';
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c == 0x3C2) return 0x3C3;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (evenUpper(0x460, 0x481) || evenUpper(0x48A, 0x4BF) || evenUpper(0x4D0, 0x4FF)) return c + 1;
  if (c == 0x4C0) return 0x4CF;
  if (oddUpper(0x4C1, 0x4CE)) return c + 1;
  return c;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto da = decodeUtf8(a);
  auto db = decodeUtf8(b);
  if (!da || !db) return false;
  if (da->size() != db->size()) return false;
  for (std::size_t i = 0; i < da->size(); ++i) {
    if (foldCase((*da)[i]) != foldCase((*db)[i])) return false;
  }
  return true;
}

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto decoded = decodeUtf8(text);
  if (!decoded) {
    for (char c : text) out += asciiLower(c);
    return out;
  }
  for (char32_t c : *decoded) {
    c = foldCase(c);
    // Back to UTF-8.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace orl
