/*
 * Feeds failure texts to userSentence and userSentenceAfterRun and compares each result byte for
 * byte with what the user should read. Each table pairs inputs with expected output, and the loops
 * stream the input into the failure message so that a broken row names itself. The full-drive
 * sentence is taken from kDiskFull, while the others are spelled out here and must change together
 * with the code that produces them.
 */
#include "tools/user_sentence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orl::tools {
namespace {

TEST(UserSentence, KnownFailuresBecomeSentences) {
  const std::string network = "Network problem. Check your internet connection and try again.";
  // A known phrase counts anywhere in the text and in any letter case. Unknown text comes back
  // trimmed but otherwise unchanged, and blank input gives an empty string.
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
  for (const auto& [in, out] : cases) EXPECT_EQ(userSentence(in), out) << in;
}

TEST(UserSentence, AFullDriveInAnyOfItsWordings) {
  const std::string full(kDiskFull);
  // The last row holds only a part of the phrase, "space left", which must not count as a full
  // drive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unable to write data: [Errno 28] No space left on device", full},
      {"OSError: [ERRNO 28] NO SPACE LEFT ON DEVICE: '/out/a.part'", full},
      {"Disk full", full},
      {"[WinError 112] There is not enough space on the disk", full},
      // The rows before it still come first.
      {"Unable to download webpage: No space left on device",
       "Network problem. Check your internet connection and try again."},
      {"space left: plenty", "space left: plenty"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(userSentence(in), out) << in;
}

// FFmpeg says only "Conversion failed!" when the drive fills up; the free
// space left decides whether that is the reason.
TEST(UserSentenceAfterRun, AFailedConversionOnANearlyFullDrive) {
  const std::string full(kDiskFull);
  const std::string conversion = "Postprocessing: audio conversion failed: Conversion failed!";
  constexpr std::uint64_t MiB = 1 << 20;
  // An empty freeBytes means the free space is unknown; the text then stays as it is, while a
  // known 0 counts as full.
  struct Case {
    std::string error;
    std::optional<std::uint64_t> freeBytes;
    std::uint64_t inputBytes;
    std::string expected;
  };
  // The limit itself is not "nearly full": one byte below kNearlyFullBytes is. The 100 MiB row
  // with a 50 MiB input needs kNearlyFullBytes to be at most 100 MiB, and the 1 MiB rows need it
  // to be above 1 MiB.
  const std::vector<Case> cases = {
      {conversion, 0, 0, full},
      {conversion, kNearlyFullBytes - 1, 0, full},
      {conversion, kNearlyFullBytes, 0, conversion},
      {conversion, 100 * MiB, 150 * MiB, full},  // less room than the input took
      {conversion, 100 * MiB, 50 * MiB, conversion},
      {conversion, std::nullopt, 0, conversion},
      {"Postprocessing: Conversion failed!", 1 * MiB, 0, full},
      {"ERROR: Conversion failed!", 1 * MiB, 0, full},
      // Other failures are not put down to the drive.
      {"Unsupported URL: https://example.com/", 0, 0,
       "That link is not supported. Paste a video link."},
      {"HTTP Error 403: Forbidden", 0, 0, "HTTP Error 403: Forbidden"},
  };
  for (const auto& c : cases) {
    // An unknown free space is printed as 18446744073709551615, since -1 is converted to the
    // unsigned type.
    EXPECT_EQ(userSentenceAfterRun(c.error, c.freeBytes, c.inputBytes), c.expected)
        << c.error << " free " << c.freeBytes.value_or(-1) << " input " << c.inputBytes;
  }
}

// The HTTPS clients' words for a failed network give the same sentence,
// with what the client said kept on the line below.
TEST(UserSentence, AFailedNetworkKeepsTheClientsCause) {
  const std::string network = "Network problem. Check your internet connection and try again.";
  const std::string resolve =
      "HTTPS request failed: the server name could not be resolved (Could not resolve host: "
      "github.com)";
  // 64 bytes of words and 300 of filler make 364, so the cut at 220 falls inside the filler and
  // keeps 156 of it. The sentence on the first line does not count towards the 220.
  const std::string longCause =
      "HTTPS request failed: no connection to the server could be made " + std::string(300, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  " + resolve + "\n", network + "\n" + resolve},
      {"HTTPS request failed: the server name could not be resolved",
       network + "\nHTTPS request failed: the server name could not be resolved"},
      {"HTTPS request failed: the connection to the server was reset or ended (Recv failure)",
       network + "\nHTTPS request failed: the connection to the server was reset or ended (Recv "
                 "failure)"},
      {"the transfer stalled", network + "\nthe transfer stalled"},
      {"the transfer timed out", network + "\nthe transfer timed out"},
      {longCause, network + "\n" + longCause.substr(0, 220) + "..."},
      // Other failures of the client stay as they were.
      {"HTTPS request failed: the server's certificate is not from a trusted authority",
       "HTTPS request failed: the server's certificate is not from a trusted authority"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(userSentence(in), out) << in;
}

TEST(UserSentence, LongTextIsCutAt220Bytes) {
  EXPECT_EQ(userSentence(std::string(220, 'a')), std::string(220, 'a'));
  // Blanks go before the length is measured: 223 bytes become 221, then 220 and three dots.
  EXPECT_EQ(userSentence(" " + std::string(221, 'b') + " "), std::string(220, 'b') + "...");
}

}  // namespace
}  // namespace orl::tools
