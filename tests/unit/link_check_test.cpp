#include "jobs/link_check.h"

#include <gtest/gtest.h>

namespace orl::jobs {
namespace {

TEST(ValidURL, AcceptsWebAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.youtube.com/watch?v=abc123", true},
      {"  http://example.com/video.mp4\t", true},
      {"HTTPS://Example.com", true},
      {"http://127.0.0.1:8080/a/b?c=d#frag", true},
      {"http://[::1]/v", true},
      {"ftp://example.com/v", false},
      {"file:///etc/passwd", false},
      {"example.com/watch", false},
      {"https://", false},
      {"https://:443/path", false},
      {"https://user:pass@example.com/", false},
      {"https://@example.com/", false},
      {"https://exa\\mple.com/", false},
      {"https://example.com/\r\nX: y", false},
      {"https://example.com/a b", false},
      {"", false},
      {"   ", false},
      {std::string("https://example.com/\0", 21), false},
  };
  for (const auto& [link, valid] : cases) EXPECT_EQ(validURL(link), valid) << link;
}

TEST(ValidURL, LengthLimitIs8192Bytes) {
  const std::string head = "https://example.com/";
  EXPECT_TRUE(validURL(head + std::string(8192 - head.size(), 'a')));
  EXPECT_FALSE(validURL(head + std::string(8193 - head.size(), 'a')));
}

}  // namespace
}  // namespace orl::jobs
