#include "tools/user_sentence.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/text.h"
#include "platform/https_client.h"

namespace orl::tools {
namespace {

struct Row {
  std::initializer_list<std::string_view> phrases;
  std::string_view answer;
  bool keepsCause = false;  // the text itself follows on a line of its own
};

constexpr std::string_view kNetworkProblem =
    "Network problem. Check your internet connection and try again.";

// Looked at in this order; the first row with any phrase in the text answers.
// The HTTPS clients' own words for a failed network come before the rest,
// so their cause stays in view under the sentence.
const std::array<Row, 6> kRows{{
    {{"unsupported url"}, "That link is not supported. Paste a video link."},
    {{"video unavailable", "private video"}, "This video is unavailable or private."},
    {{"sign in to confirm"},
     "YouTube asked to sign in. Try updating yt-dlp (bottom of the window) and retry."},
    {{platform::kHttpsNameNotResolved, platform::kHttpsCannotConnect,
      platform::kHttpsConnectionLost, platform::kHttpsStalled, platform::kHttpsTimedOut},
     kNetworkProblem,
     true},
    {{"unable to download webpage", "getaddrinfo", "timed out"}, kNetworkProblem},
    {{"no space left on device", "disk full", "not enough space on the disk"}, kDiskFull},
}};

constexpr std::size_t kLongestShown = 220;

std::string shortened(const std::string& text) {
  if (text.size() > kLongestShown) return text.substr(0, kLongestShown) + "...";
  return text;
}

}  // namespace

std::string userSentence(std::string_view error) {
  const std::string text = trimSpace(error);
  const std::string lower = asciiLowerCase(text);
  for (const auto& row : kRows) {
    for (auto phrase : row.phrases) {
      if (lower.find(phrase) == std::string::npos) continue;
      if (row.keepsCause) return std::string(row.answer) + "\n" + shortened(text);
      return std::string(row.answer);
    }
  }
  return shortened(text);
}

std::string userSentenceAfterRun(std::string_view error, std::optional<std::uint64_t> freeBytes,
                                 std::uint64_t inputBytes) {
  const std::string lower = asciiLowerCase(error);
  // yt-dlp's "Postprocessing: audio conversion failed: Conversion failed!"
  // and the like for merges and remuxes.
  const bool conversionFailed = lower.find("postprocessing:") != std::string::npos ||
                                lower.find("conversion failed") != std::string::npos;
  if (conversionFailed && freeBytes && (*freeBytes < kNearlyFullBytes || *freeBytes < inputBytes)) {
    return std::string(kDiskFull);
  }
  return userSentence(error);
}

}  // namespace orl::tools
