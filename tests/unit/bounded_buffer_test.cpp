/*
 * Checks that a capped buffer keeps the leading bytes that fit yet reports each write as taken in
 * full.
 */
#include "tools/bounded_buffer.h"

#include <span>

#include <gtest/gtest.h>

namespace orl::tools {
namespace {

TEST(BoundedBuffer, KeepsWhatFitsAndReportsEveryByte) {
  BoundedBuffer buffer(5);
  EXPECT_EQ(buffer.write(std::span<const char>("abc", 3)), 3u);
  EXPECT_FALSE(buffer.overflow());
  // Two bytes of room are left, so "de" stays and "fg" is dropped, but the result is still 4.
  EXPECT_EQ(buffer.write(std::span<const char>("defg", 4)), 4u);
  EXPECT_EQ(buffer.text(), "abcde");
  EXPECT_TRUE(buffer.overflow());
  EXPECT_EQ(buffer.write(std::span<const char>("h", 1)), 1u);
  EXPECT_EQ(buffer.text(), "abcde");

  BoundedBuffer exact(3);
  exact.write(std::span<const char>("xyz", 3));
  EXPECT_FALSE(exact.overflow());
  exact.write(std::span<const char>());
  EXPECT_FALSE(exact.overflow());
}

}  // namespace
}  // namespace orl::tools
