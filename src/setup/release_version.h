#pragma once
// yt-dlp's versions: dotted dates, with a fourth number for a build made
// later on the same day ("2026.10.26" < "2026.10.26.123456" < "2026.11.2").

#include <compare>
#include <optional>
#include <string_view>
#include <vector>

namespace orl::setup {

class ReleaseVersion {
 public:
  // Year (four digits), month and day, and an optional fourth number, each
  // of at most nine digits; nothing for anything else.
  static std::optional<ReleaseVersion> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
  friend bool operator==(const ReleaseVersion&, const ReleaseVersion&) = default;

 private:
  // A missing fourth number counts as one below any given, so a same-day
  // build sorts after the day's release.
  std::vector<long> numbers_;
};

}  // namespace orl::setup
