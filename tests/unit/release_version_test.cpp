/*
 * Checks how release versions are parsed and ordered, how a yt-dlp version is classed against the
 * pinned one, and how a digest is picked from a checksum list. The tests work on plain text and
 * need neither files nor a network. Input that does not fit is expected to give an empty or failed
 * result instead of a guess.
 */
#include "setup/release_version.h"

#include <gtest/gtest.h>

#include "setup/newest_release.h"

namespace orl::setup {
namespace {

TEST(ReleaseVersion, OrdersAsDottedDatesWithALaterBuildAfterItsDay) {
  // Parts compare as numbers: 2026.11.2 comes before 2026.11.10, though as text it would come
  // after. A version without a build number sorts before the same day with build 0. Only
  // neighbours are compared, so the list itself must stay ascending.
  const char* const ascending[] = {"2023.03.04", "2026.10.26", "2026.10.26.0", "2026.10.26.123456",
                                   "2026.11.2",  "2026.11.10", "2027.1.1"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = ReleaseVersion::parse(ascending[i]);
    const auto higher = ReleaseVersion::parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(ReleaseVersion::parse("2026.11.02"), ReleaseVersion::parse("2026.11.2"));
}

TEST(ReleaseVersion, RefusesWhatIsNoVersion) {
  // The year needs exactly four digits, so both 26 and 02026 fail. Signs and white space are
  // refused rather than skipped, as lenient number parsing would do, and the month and day have to
  // be in range.
  for (const char* text : {"",
                           "2026",
                           "2026.10",
                           "2026.10.26.1.2",
                           "2026.10.26 ",
                           " 2026.10.26",
                           "2026.10.26\n",
                           "2026.13.01",
                           "2026.00.01",
                           "2026.10.32",
                           "26.10.26",
                           "02026.10.26",
                           "2026.10.-1",
                           "2026.10.+1",
                           "2026..26",
                           "2026.10.26.",
                           "2026.10.26.1234567890",
                           "nightly",
                           "2026.10.26-1",
                           "../../evil",
                           "2026.10.26/x"}) {
    EXPECT_FALSE(ReleaseVersion::parse(text)) << '"' << text << '"';
  }
}

TEST(ReleaseVersion, TellsTheTestedReleaseFromANewerOne) {
  EXPECT_EQ(ytdlpReleaseKind(kYtdlpPinnedVersion), "tested");
  EXPECT_EQ(ytdlpReleaseKind("2026.10.26.5"), "newer");
  EXPECT_EQ(ytdlpReleaseKind("2030.1.1"), "newer");
  // The empty answer covers two cases: a version older than the pinned one and text that is no
  // version.
  EXPECT_EQ(ytdlpReleaseKind("2025.01.01"), "");
  EXPECT_EQ(ytdlpReleaseKind("not a version"), "");
}

TEST(ChecksumFile, GivesTheDigestOfTheNamedFileListedOnce) {
  const std::string a(64, 'a');
  // Capital digits are accepted in the list, but the digest is expected in small letters.
  const std::string b(64, 'B');
  struct Case {
    std::string file;
    std::string expected;  // the digest, or a part of the refusal
    bool found;
  };
  // Two spaces, or a space and a star, separate digest and name, as sha256sum writes them; a
  // single space does not count. The name must match whole, so yt-dlp_linux_aarch64 is no match. A
  // name listed twice is refused, since nothing tells which digest holds.
  const Case cases[] = {
      {a + "  yt-dlp_macos\n" + b + "  yt-dlp_linux\n", std::string(64, 'b'), true},
      {b + " *yt-dlp_linux\r\n", std::string(64, 'b'), true},
      {b + "  yt-dlp_linux", std::string(64, 'b'), true},
      {a + "  yt-dlp_linux_aarch64\n" + a + "  yt-dlp_linux.zip\n", "does not list", false},
      {a + "  yt-dlp_linux\n" + b + "  yt-dlp_linux\n", "twice", false},
      {std::string(63, 'a') + "g  yt-dlp_linux\n", "damaged", false},
      {a + " yt-dlp_linux\n", "does not list", false},
      {"", "does not list", false},
  };
  for (const auto& c : cases) {
    const auto digest = checksumFor(c.file, "yt-dlp_linux");
    // This has to be fatal: the branches below read the digest or the error, and only one of them
    // exists.
    ASSERT_EQ(digest.has_value(), c.found) << c.file;
    if (c.found) {
      EXPECT_EQ(*digest, c.expected);
    } else {
      EXPECT_NE(digest.error().message.find(c.expected), std::string::npos)
          << digest.error().message;
    }
  }
}

}  // namespace
}  // namespace orl::setup
