#include "setup/release_version.h"

#include <charconv>

namespace orl::setup {

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
  ReleaseVersion version;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || part.size() > 9) return std::nullopt;
    long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.numbers_.push_back(number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto& n = version.numbers_;
  if (n.size() < 3 || n.size() > 4 || text.find_first_of("+-") != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.substr(0, text.find('.')).size() != 4 || n[1] < 1 || n[1] > 12 || n[2] < 1 || n[2] > 31)
    return std::nullopt;
  return version;
}

}  // namespace orl::setup
