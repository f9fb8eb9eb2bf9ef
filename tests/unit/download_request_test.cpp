/*
 * Checks the two things done with a download request: refusing it with a sentence, or turning it
 * into a job. Refusal runs its checks in a fixed order, link, mode, ranges, thumbnail, then format
 * selector, and gives the first failure. Both tests are tables, with the link or a short
 * description naming the failing row.
 */
#include "jobs/download_request.h"

#include <gtest/gtest.h>

#include "jobs/link_check.h"

namespace orl::jobs {
namespace {

constexpr const char* kLink = "https://example.com/v";

TEST(DownloadRequest, RefusesWithTheFirstFailingCheck) {
  // The link sentence comes from the shared constant, while the others are spelled out and so pin
  // the exact wording.
  const std::string link(kLinkRefusal);
  const std::string mode = "Unsupported download mode.";
  const std::string range = "One or more download options are out of range.";
  const std::string thumb = "Invalid thumbnail URL.";
  const std::string selector = "Unsupported format selector.";
  const std::string longestThumb = "https://i.example/" + std::string(8192 - 18, 'p');
  struct Case {
    std::string what;
    DownloadRequest request;
    std::optional<std::string> sentence;
  };
  // The "before" rows break two checks at once, so the sentence returned shows which ran first.
  // For example, a 2049-byte title with a javascript: thumbnail reports the range, as titles stop
  // at 2048.
  const std::vector<Case> cases = {
      {"link before mode", {.url = "ftp://example.com/v", .mode = "audio"}, link},
      {"mode before range", {.url = kLink, .mode = "audio", .height = -1}, mode},
      {"range before thumbnail",
       {.url = kLink, .mode = "video", .title = std::string(2049, 't'), .thumb = "javascript:x"},
       range},
      {"thumbnail before selector",
       {.url = kLink, .mode = "video", .thumb = "javascript:x", .format = "best video"},
       thumb},
      {"selector", {.url = kLink, .mode = "video", .format = "best;rm"}, selector},
      {"trimmed link", {.url = "  https://example.com/v\t", .mode = "video"}, std::nullopt},
      {"largest options",
       {.url = kLink,
        .mode = "video",
        .title = std::string(2048, 't'),
        .thumb = longestThumb,
        .format = std::string(64, 'b'),
        .height = 4320},
       std::nullopt},
      {"thumbnail one byte too long",
       {.url = kLink, .mode = "video", .thumb = longestThumb + "p"},
       range},
      {"mp3", {.url = kLink, .mode = "mp3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // An accepted request gives no value, which the table writes as nullopt.
    const auto refused = downloadRefusal(c.request);
    EXPECT_EQ(refused ? std::optional<std::string>(*refused) : std::nullopt, c.sentence) << c.what;
  }
}

TEST(DownloadRequest, JobCarriesTheRequestAndItsQualityLabel) {
  struct Case {
    DownloadRequest request;
    std::string url;
    std::string title;
    std::string quality;
  };
  // An empty title falls back to the trimmed link. For the label, mp3 mode beats a format, and a
  // format beats a height: "bv*+ba/b" with 1080 gives "Format bv*+ba/b", not "1080p".
  const std::vector<Case> cases = {
      {{.url = " https://example.com/a\t", .mode = "video", .height = 720},
       "https://example.com/a",
       "https://example.com/a",
       "720p"},
      {{.url = "https://example.com/b", .mode = "video", .title = "Clip"},
       "https://example.com/b",
       "Clip",
       "Best quality"},
      {{.url = "https://example.com/c", .mode = "mp3", .format = "bestaudio", .height = 720},
       "https://example.com/c",
       "https://example.com/c",
       "MP3 audio"},
      {{.url = "https://example.com/d",
        .mode = "video",
        .thumb = "https://i.example/t.jpg",
        .format = "bv*+ba/b",
        .height = 1080},
       "https://example.com/d",
       "https://example.com/d",
       "Format bv*+ba/b"},
  };
  for (const auto& c : cases) {
    const DownloadRequest& r = c.request;
    EXPECT_EQ(qualityLabel(r), c.quality) << r.url;
    const Job j = requestedJob(r);
    EXPECT_EQ(j.url, c.url);
    EXPECT_EQ(j.title, c.title);
    EXPECT_EQ(j.quality, c.quality);
    EXPECT_EQ(j.mode, r.mode);
    EXPECT_EQ(j.thumb, r.thumb);
    EXPECT_EQ(j.height, r.height) << "kept for the selector, in every mode";
    EXPECT_EQ(j.format, r.format) << "kept for the selector, in every mode";
    EXPECT_EQ(j.status, "") << "the queue gives the status";
  }
}

}  // namespace
}  // namespace orl::jobs
