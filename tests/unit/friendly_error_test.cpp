/*
 * Checks how raw failure text becomes a message for the user: known fragments turn into fixed
 * sentences, and other text is passed on trimmed and, if long, cut.
 */
#include "jobs/friendly_error.h"

#include <gtest/gtest.h>

namespace orl::jobs {
namespace {

TEST(FriendlyErr, KnownFailuresBecomeSentences) {
  const std::string network = "Network problem. Check your internet connection and try again.";
  // Fragments match anywhere in the text and in either case. Text that matches nothing keeps its
  // own capitals.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR: Unsupported URL: https://example.com/",
       "That link is not supported. Paste a video link."},
      {"  Video unavailable. This video has been removed ",
       "This video is unavailable or private."},
      {"[youtube] abc: Private video. Sign in", "This video is unavailable or private."},
      {"Sign in to confirm you're not a bot",
       "YouTube asked to sign in. Try updating yt-dlp (bottom of the window) and retry."},
      {"Unable to download webpage: <urlopen error>", network},
      {"[Errno -3] getaddrinfo failed", network},
      {"timed out", network},
      // Earlier rows win.
      {"unsupported url, and it timed out", "That link is not supported. Paste a video link."},
      {"  Something else Went wrong \n", "Something else Went wrong"},
      {"", ""},
      {" \t\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(friendlyErr(in), out) << in;
}

TEST(FriendlyErr, LongTextIsCutAt220Bytes) {
  EXPECT_EQ(friendlyErr(std::string(220, 'a')), std::string(220, 'a'));
  // The length is measured after trimming: 221 bytes are cut to 220, and the dots come on top,
  // making 223.
  EXPECT_EQ(friendlyErr(" " + std::string(221, 'b') + " "), std::string(220, 'b') + "...");
}

}  // namespace
}  // namespace orl::jobs
