#pragma once
// Small text helpers shared across modules.

#include <string>
#include <string_view>

namespace orl {

// Removes ASCII white space at both ends (space, tab, CR, LF, VT, FF).
inline std::string trimSpace(std::string_view text) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace orl
