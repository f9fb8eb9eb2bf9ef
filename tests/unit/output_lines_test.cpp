/*
 * Feeds single lines of downloader output to classifyLine and checks which alternative of the
 * returned variant comes back, and with what fields. A line that fits no kind gives
 * std::monostate. The helpers errorLineText and fileNameWithoutExtension are also tested directly.
 */
#include "jobs/output_lines.h"

#include <gtest/gtest.h>

namespace orl::jobs {
namespace {

// A line of another kind records a failure and yields default fields, because std::get would throw
// on the wrong alternative.
ProgressLine progressOf(std::string_view line) {
  auto parsed = classifyLine(line);
  EXPECT_TRUE(std::holds_alternative<ProgressLine>(parsed)) << line;
  return std::holds_alternative<ProgressLine>(parsed) ? std::get<ProgressLine>(parsed)
                                                      : ProgressLine{};
}

TEST(OutputLines, ProgressFieldsAreRead) {
  // The padding before 45.3, its percent sign and the final carriage return must all be dropped
  // before the numbers are read.
  auto p = progressOf("PROG|  45.3%|1.20MiB/s|00:12|1234|NA|5678\r");
  EXPECT_DOUBLE_EQ(p.percent, 45.3);
  EXPECT_EQ(p.speed, "1.20MiB/s");
  EXPECT_EQ(p.eta, "00:12");
  EXPECT_EQ(p.downloadedBytes, 1234);
  EXPECT_EQ(p.totalBytes, 5678);  // the estimate, as the total is not a number

  // Placeholder words become zero or empty text, and the line still counts as progress.
  auto unknown = progressOf("PROG|N/A|Unknown|Unknown|NA|NA|NA");
  EXPECT_EQ(unknown.percent, 0);
  EXPECT_EQ(unknown.speed, "");
  EXPECT_EQ(unknown.eta, "");
  EXPECT_EQ(unknown.downloadedBytes, 0);
  EXPECT_EQ(unknown.totalBytes, 0);

  // With both numbers present the total, 1000, wins over the estimate, 2000.
  EXPECT_EQ(progressOf("PROG|1%|a|b|0|1000|2000").totalBytes, 1000);
  EXPECT_EQ(progressOf("PROG|1%|a|b|12.5|x").downloadedBytes, 0);  // not an integer
  EXPECT_EQ(progressOf("PROG|100%|NA|N/A").downloadedBytes, 0);    // four fields are enough
  // Three fields including the tag are one too few, so the line is not progress at all.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(classifyLine("PROG|1%|a")));
}

TEST(OutputLines, PostProcessingTagsAreExact) {
  const std::vector<std::pair<std::string, std::string>> stages = {
      {"[Merger] Merging formats into \"a.mp4\"", "Merging video and audio..."},
      {"[VideoRemuxer] Remuxing", "Merging video and audio..."},
      {"[ExtractAudio] Destination: a.mp3", "Converting to MP3..."},
      {"[EmbedThumbnail] ffmpeg: Adding thumbnail", "Adding cover art and tags..."},
      {"[Metadata] Adding metadata", "Adding cover art and tags..."},
      {"  [ThumbnailsConvertor] Converting", "Adding cover art and tags..."},
  };
  for (const auto& [line, stage] : stages) {
    auto parsed = classifyLine(line);
    ASSERT_TRUE(std::holds_alternative<PostProcessingLine>(parsed)) << line;
    EXPECT_EQ(std::get<PostProcessingLine>(parsed).stage, stage);
  }
  // Letter case matters, and only white space may stand before the tag.
  for (const char* line : {"[merger] x", "note [Merger] x", "[download]  10% of 1MiB"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(classifyLine(line))) << line;
  }
}

TEST(OutputLines, DestinationGivesTheNameWithoutExtension) {
  // Only the last extension goes: .mp4 is cut and .f137 stays.
  auto parsed = classifyLine("[download] Destination: /home/u/Downloads/My clip.f137.mp4");
  ASSERT_TRUE(std::holds_alternative<DestinationLine>(parsed));
  EXPECT_EQ(std::get<DestinationLine>(parsed).name, "My clip.f137");
  // Backslashes separate folders on every platform, not just Windows.
  EXPECT_EQ(fileNameWithoutExtension("C:\\Users\\A\\Downloads\\song.mp3"), "song");
  // The folder part must go first, or the dot in a.b would be taken for the start of an extension.
  EXPECT_EQ(fileNameWithoutExtension("/a.b/noext"), "noext");
  EXPECT_EQ(fileNameWithoutExtension(""), "");
}

TEST(OutputLines, ErrorLinesInAnyLetterCase) {
  // An empty string means an error line without text, while nullopt means no error line.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ERROR: [youtube] abc: Video unavailable", "[youtube] abc: Video unavailable"},
      {"error:no space", "no space"},
      {"Error: \t  spaced", "spaced"},
      {"ERROR:", ""},
      {"WARNING: ERROR: not at the start", std::nullopt},
      {"ERR: short", std::nullopt},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(errorLineText(line), text) << line;
  // Unlike the rows above, this line has white space before the prefix, which classifyLine must
  // remove first.
  auto parsed = classifyLine("  error: lower case counts \r");
  ASSERT_TRUE(std::holds_alternative<ErrorLine>(parsed));
  EXPECT_EQ(std::get<ErrorLine>(parsed).text, "lower case counts");
}

}  // namespace
}  // namespace orl::jobs
