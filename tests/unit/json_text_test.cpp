// The one-pass record writer against the answer writer it stands in for:
// the same bytes for every text, including broken UTF-8.

#include "common/json_text.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "server/json_io.h"

namespace orl::json {
namespace {

// What writeJSON answers for the record, without its line feed.
template <JsonRecord R>
std::string throughAnswerWriter(const R& record) {
  http::Response res;
  writeJSON(res, 200, record);
  return res.body.substr(0, res.body.size() - 1);
}

template <JsonRecord R>
std::string throughTextWriter(const R& record) {
  std::string out;
  appendRecord(out, record);
  return out;
}

jobs::Job jobTitled(std::string title) {
  jobs::Job j;
  j.id = 7;
  j.url = "https://example.com/watch?v=1&list=2";
  j.mode = "video";
  j.title = std::move(title);
  j.status = "downloading";
  j.percent = 42.7;
  j.downloadedBytes = 123456789;
  j.totalBytes = 987654321;
  j.speed = "1.5MiB/s";
  j.eta = "00:12";
  return j;
}

TEST(JsonText, AwkwardTitlesGiveTheAnswerWritersBytes) {
  const std::vector<std::string> titles = {
      "",
      "plain",
      R"(quote " backslash \ slash /)",
      "<script>alert('x')</script> & more",
      std::string("nul \0 inside", 13),
      "\b\f\n\r\t\x01\x1f\x7f",
      "Ünïcödé — 日本語 — 🎬",
      "\xff\xfe invalid lead bytes",
      "\x80 lone continuation",
      "cut short at the end \xe2\x82",
      "cut short before ascii \xe2\x82<",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 and past max \xf4\x90\x80\x80",
      "four bytes cut \xf0\x9f\x8e",
      std::string(100000, 'a') + "\xe2",
  };
  for (const auto& title : titles) {
    SCOPED_TRACE(testing::PrintToString(title.substr(0, 60)));
    const auto j = jobTitled(title);
    EXPECT_EQ(throughTextWriter(j), throughAnswerWriter(j));
  }
}

TEST(JsonText, RandomBytesGiveTheAnswerWritersBytes) {
  std::mt19937 random(20261215);
  // Bytes weighted towards those that make and break UTF-8 sequences.
  const std::string alphabet =
      "a<>&\"\\\n\x01\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string title;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) title.push_back(alphabet[random() % alphabet.size()]);
    const auto j = jobTitled(title);
    ASSERT_EQ(throughTextWriter(j), throughAnswerWriter(j)) << testing::PrintToString(title);
  }
}

TEST(JsonText, NumbersGiveTheAnswerWritersBytes) {
  const double values[] = {0.0,
                           -0.0,
                           100.0,
                           42.7,
                           0.1,
                           1e-7,
                           1e21,
                           123456789.125,
                           -3.5,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::nan(""),
                           std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SCOPED_TRACE(v);
    auto j = jobTitled("t");
    j.percent = v;
    j.downloadedBytes = std::numeric_limits<std::int64_t>::min();
    j.totalBytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(throughTextWriter(j), throughAnswerWriter(j));
  }
}

}  // namespace
}  // namespace orl::json
