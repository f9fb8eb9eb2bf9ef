// The yt-dlp release key built into the program.

#include "setup/release_key.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "platform/files.h"
#include "setup/openpgp_signature.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

TEST(ReleaseKeyTest, IsYtDlpsRsa4096Key) {
  const auto key = readOpenPgpKey(ytdlpReleaseKey());
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(fingerprintText(*key), "AC0C BBE6 848D 6A87 3464  AF4E 57CF 6593 3B5A 7581");
  EXPECT_EQ(key->created, 1677455406);  // 2023-02-26 23:50:06 UTC
  EXPECT_EQ(key->modulus.size() * 8, 4096u);
  // The top bit is set, so the 512 bytes really make a 4096-bit number and not a shorter one
  // padded with zeros.
  EXPECT_GE(static_cast<std::uint8_t>(key->modulus[0]), 0x80);
  // The length is given because the bytes contain a zero, at which a plain literal would end. The
  // value is 65537.
  EXPECT_EQ(key->exponent, std::string("\x01\x00\x01", 3));
}

#ifndef _WIN32
// gpg reads the same key, its size, its date and its fingerprint from the
// text the program holds.
TEST(ReleaseKeyTest, GpgReadsTheSameKey) {
  test::TempDir dir;
  ASSERT_TRUE(platform::writeFile(dir / "key.asc", ytdlpReleaseKey()));
  // GNUPGHOME points into the temporary folder, so gpg neither reads nor changes the user's
  // keyring.
  const std::string command = "GNUPGHOME='" + dir.path() +
                              "' gpg --batch --show-keys --with-colons '" + dir / "key.asc" +
                              "' >'" + dir / "colons" + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string colons = platform::readFile(dir / "colons", 1 << 20).value_or("");

  const auto key = readOpenPgpKey(ytdlpReleaseKey());
  ASSERT_TRUE(key);
  std::string fingerprint = toHex(key->fingerprint);
  // gpg prints its hex digits as capitals. The cast matters because toupper is undefined for
  // negative char values.
  for (char& c : fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(colons.find("\nfpr:::::::::" + fingerprint + ":\n"), std::string::npos) << colons;
  // Skipping 24 of the 40 digits leaves the last 16, the key id 57CF65933B5A7581. The 1 before it
  // is OpenPGP's number for RSA.
  EXPECT_TRUE(colons.starts_with("pub:-:4096:1:" + fingerprint.substr(24) + ":" +
                                 std::to_string(key->created) + ":"))
      << colons;
}
#endif

}  // namespace
}  // namespace orl::setup
