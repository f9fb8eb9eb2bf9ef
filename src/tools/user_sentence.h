#pragma once
// Turning what yt-dlp says when it fails into a sentence for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orl::tools {

// What the user reads when the drive of the download folder is full.
inline constexpr std::string_view kDiskFull =
    "The download folder's drive is full. Free some space and press Retry.";

// The sentence for a known kind of failure; other texts trimmed and cut to
// 220 bytes (with "..." appended when cut). A failed network as the HTTPS
// clients report it gives the network sentence with that cut text on the
// line below.
std::string userSentence(std::string_view error);

// Below this much free space a drive counts as full after a failed
// conversion, whatever the size of the input.
inline constexpr std::uint64_t kNearlyFullBytes = 8u << 20;

// userSentence for the end of a run, where FFmpeg says only "Conversion
// failed!" when the drive fills up: a failed conversion or merge with less
// free space (freeBytes, when known) than kNearlyFullBytes or than the
// downloaded input (inputBytes) gives kDiskFull.
std::string userSentenceAfterRun(std::string_view error, std::optional<std::uint64_t> freeBytes,
                                 std::uint64_t inputBytes);

}  // namespace orl::tools
