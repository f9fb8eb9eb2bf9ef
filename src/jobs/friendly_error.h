#pragma once
// Turning what yt-dlp says when it fails into a sentence for the user.

#include <string>
#include <string_view>

namespace orl::jobs {

// The sentence for a known kind of failure; other texts trimmed and cut to
// 220 bytes (with "..." appended when cut).
std::string friendlyErr(std::string_view error);

}  // namespace orl::jobs
