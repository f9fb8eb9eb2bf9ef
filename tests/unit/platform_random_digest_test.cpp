// The secure random source and the digests.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/random.h"

namespace orl::platform {
namespace {

// N is deduced from the digest, so one helper serves all three lengths. Each byte gives its high
// half first: 0xa9 becomes 10 and 9, written "a9".
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(PlatformRandomTest, FillsBuffersAndDiffersEachTime) {
  // Larger than one getrandom read, so short reads are continued.
  std::vector<std::byte> a(100000), b(100000);
  ASSERT_TRUE(secureRandom(a));
  ASSERT_TRUE(secureRandom(b));
  EXPECT_NE(a, b);
  // Every byte value turns up in 100,000 random bytes; zeros left behind by a
  // partial fill would not look like this.
  std::array<bool, 256> seen{};
  // Only the second half is looked at, because a fill that stopped early would leave its zeros at
  // the end. The chance that 50,000 random bytes miss one of the 256 values is negligible.
  for (std::byte x : std::span(a).last(50000)) seen[static_cast<unsigned>(x)] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);

  std::array<std::byte, 32> token{};
  ASSERT_TRUE(secureRandom(token));
  EXPECT_NE(token, (std::array<std::byte, 32>{}));
  // An empty buffer is a success, not an error.
  EXPECT_TRUE(secureRandom(std::span<std::byte>()));
}

TEST(PlatformDigestTest, KnownVectors) {
  EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // A million bytes fill exactly 15,625 blocks of 64, so the padding needs a further block of its
  // own.
  EXPECT_EQ(hex(sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // With blocks of 128 bytes the same input leaves 64 bytes over, so here the padding shares the
  // last block with data.
  EXPECT_EQ(hex(sha512(std::string(1000000, 'a'))),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(PlatformDigestTest, Sha256InPiecesMatchesOneShot) {
  const std::string data = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  // The 56 bytes arrive as eight pieces of 7, none of which fills a block, so update has to keep
  // the remainder between calls. With its padding this input needs a second block.
  for (std::size_t i = 0; i < data.size(); i += 7)
    hasher.update(std::string_view(data).substr(i, 7));
  EXPECT_EQ(hex(hasher.finish()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace orl::platform
