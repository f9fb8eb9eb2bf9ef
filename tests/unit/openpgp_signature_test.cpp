// The OpenPGP verifier against signatures that gpg made with throwaway keys
// (tests/fixtures/make_signatures.sh), and against edits of them. On Linux
// every case of the table is also given to gpgv with the same files, and the
// two answers must agree except where a row says we are stricter; the Windows run under Wine, which
// cannot start gpg, gets the files made beforehand (ORL_TEST_SIGNATURES) and checks the answers the
// Linux run agreed with gpgv.

#include "setup/openpgp_signature.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

constexpr std::string_view kDamaged = "the signature file is damaged";
constexpr std::string_view kNoMatch = "the signature does not match the file";

// The files of make_signatures.sh, made once per test program.
class SignatureFiles {
 public:
  // Null when the files cannot be had here (a Windows run without them).
  static const SignatureFiles* get() {
    static const std::unique_ptr<SignatureFiles> files = make();
    return files.get();
  }

  std::string path(const std::string& name) const { return pathnames::join(folder_, name); }
  std::string read(const std::string& name) const {
    auto text = platform::readFile(path(name), 1 << 20);
    EXPECT_TRUE(text) << name << ": " << text.error().message;
    return text.value_or("");
  }
  OpenPgpKey key(const std::string& name) const {
    auto key = readOpenPgpKey(read(name));
    EXPECT_TRUE(key) << name << ": " << key.error().message;
    return key.value_or(OpenPgpKey{});
  }

 private:
  static std::unique_ptr<SignatureFiles> make() {
    auto files = std::make_unique<SignatureFiles>();
    if (const std::string given = platform::getEnv("ORL_TEST_SIGNATURES"); !given.empty()) {
      files->folder_ = given;
      return files;
    }
#ifdef ORL_SIGNATURE_SCRIPT
    files->made_ = std::make_unique<test::TempDir>();
    files->folder_ = *files->made_ / "signatures";
    const std::string log = *files->made_ / "gpg.log";
    const std::string command =
        "bash '" ORL_SIGNATURE_SCRIPT "' '" + files->folder_ + "' >'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "make_signatures.sh failed:\n"
                    << platform::readFile(log, 1 << 20).value_or("");
      return nullptr;
    }
    return files;
#else
    return nullptr;
#endif
  }

  std::unique_ptr<test::TempDir> made_;
  std::string folder_;
};

#define SIGNATURE_FILES_OR_SKIP(files)                                          \
  const SignatureFiles* files = SignatureFiles::get();                          \
  if (!files) {                                                                 \
    if (HasFailure()) return;                                                   \
    GTEST_SKIP() << "no signature files here (ORL_TEST_SIGNATURES is not set)"; \
  }

#ifndef _WIN32
// gpgv's answer for the same files: true when it calls the signature good.
bool gpgvAccepts(const std::string& keyFile, const std::string& data,
                 const std::string& signature) {
  test::TempDir dir;
  EXPECT_TRUE(platform::writeFile(dir / "data", data));
  EXPECT_TRUE(platform::writeFile(dir / "signature", signature));
  // Its own home, so that nothing of the user's is read or written.
  const std::string command = "GNUPGHOME='" + dir.path() + "' gpgv --keyring '" + keyFile + "' '" +
                              dir / "signature" + "' '" + dir / "data" + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
#endif

// The parts of a binary signature packet as gpg writes it: an old-format
// header with a two-byte length, then the v4 body.
constexpr std::size_t kBody = 3;

std::size_t hashedAreaLength(const std::string& signature) {
  return static_cast<std::uint8_t>(signature[kBody + 4]) * 256u +
         static_cast<std::uint8_t>(signature[kBody + 5]);
}

// Where the hash's first two bytes are, after both subpacket areas.
std::size_t hashStartAt(const std::string& signature) {
  const std::size_t lengthAt = kBody + 6 + hashedAreaLength(signature);
  return lengthAt + 2 + static_cast<std::uint8_t>(signature[lengthAt]) * 256u +
         static_cast<std::uint8_t>(signature[lengthAt + 1]);
}

// Where the subpacket of the given type starts (its length byte) in the
// hashed area; gpg writes one-byte lengths.
std::size_t hashedSubpacket(const std::string& signature, int type) {
  std::size_t at = kBody + 6;
  const std::size_t end = at + hashedAreaLength(signature);
  while (at < end) {
    if ((signature[at + 1] & 0x7F) == type) return at;
    at += 1 + static_cast<std::uint8_t>(signature[at]);
  }
  ADD_FAILURE() << "no hashed subpacket " << type;
  return 0;
}

std::string withByte(std::string text, std::size_t at, std::uint8_t value) {
  text[at] = static_cast<char>(value);
  return text;
}

std::string flipped(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// The same packet body under another header.
std::string withHeader(const std::string& signature, std::string header) {
  return header + signature.substr(kBody);
}

std::string bigEndian(std::size_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// A subpacket added to the unhashed area, which the signature does not
// cover: the cryptographic check alone would still pass.
std::string withUnhashedSubpacket(const std::string& signature, const std::string& subpacket) {
  const std::size_t lengthAt = kBody + 6 + hashedAreaLength(signature);
  const std::size_t unhashed = static_cast<std::uint8_t>(signature[lengthAt]) * 256u +
                               static_cast<std::uint8_t>(signature[lengthAt + 1]);
  std::string body = signature.substr(kBody, lengthAt - kBody) +
                     bigEndian(unhashed + subpacket.size(), 2) + subpacket +
                     signature.substr(lengthAt + 2);
  return "\x89" + bigEndian(body.size(), 2) + body;
}

struct SignatureCase {
  std::string name;
  std::string data;
  std::string signature;
  std::string reason;  // empty: the signature is good
  std::string keyFile = "key.pgp";
  // Where we refuse on purpose what gpgv takes: a wrong hash start (gpgv
  // checks the number alone), a second signature, an empty subpacket, an
  // issuer in the unhashed area that is not the key.
  bool gpgvAccepts = false;
};

std::vector<SignatureCase> signatureCases(const SignatureFiles& files) {
  const std::string data = files.read("data");
  const std::string good = files.read("sha256.sig");
  const std::string good512 = files.read("sha512.sig");
  const std::size_t bodyLength = good.size() - kBody;
  std::string flippedData = data;
  flippedData[data.size() / 2] ^= 0x20;

  std::vector<SignatureCase> cases = {
      {"sha256", data, good, ""},
      {"sha256 armoured", data, files.read("sha256.asc"), ""},
      {"sha512", data, good512, ""},
      {"sha512 armoured", data, files.read("sha512.asc"), ""},
      // The same packet under the other header forms.
      {"new header, two-byte length", data,
       withHeader(good, "\xC2" + bigEndian(((bodyLength - 192) >> 8) + 192, 1) +
                            bigEndian((bodyLength - 192) & 0xFF, 1)),
       ""},
      {"new header, four-byte length", data,
       withHeader(good, "\xC2\xFF" + bigEndian(bodyLength, 4)), ""},
      {"old header, four-byte length", data, withHeader(good, "\x8A" + bigEndian(bodyLength, 4)),
       ""},
      // Stream forms, which neither gpgv nor we take for a signature.
      {"old header, indeterminate length", data, withHeader(good, "\x8B"), std::string(kDamaged)},
      {"new header, partial lengths", data,
       "\xC2\xE8" + good.substr(kBody, 256) + bigEndian(bodyLength - 256, 1) +
           good.substr(kBody + 256),
       std::string(kDamaged)},

      {"a byte of the file changed", flippedData, good, std::string(kNoMatch)},
      {"a byte of the file changed, sha512", flippedData, good512, std::string(kNoMatch)},
      {"a byte of the signature's number changed", data, flipped(good, good.size() - 20),
       std::string(kNoMatch)},
      {"a byte of the signature's number changed, sha512", data,
       flipped(good512, good512.size() - 20), std::string(kNoMatch)},
      {"the creation time changed", data, flipped(good, hashedSubpacket(good, 2) + 5),
       std::string(kNoMatch)},
      {"the hash's first bytes changed", data, flipped(good, hashStartAt(good) + 1),
       std::string(kNoMatch), "key.pgp", true},

      {"another key", data, files.read("other.sig"), "the signature was made by another key"},
      {"ed25519", data, files.read("ed25519.sig"),
       "the signature uses an algorithm this program does not accept (EdDSA)"},
      {"dsa", data, files.read("dsa.sig"),
       "the signature uses an algorithm this program does not accept (DSA)"},
      {"version 3", data, withByte(good, kBody, 3),
       "the signature is of version 3, which this program does not accept"},
      {"version 5", data, withByte(good, kBody, 5),
       "the signature is of version 5, which this program does not accept"},
      {"a text signature", data, withByte(good, kBody + 1, 0x01),
       "the signature is of a kind this program does not accept (type 1)"},
      {"critical notation", data, files.read("notation.sig"),
       "the signature holds a critical entry this program does not understand (20)"},
      // Type 100, critical, in the hashed area in place of the signer's user ID.
      {"unknown critical subpacket", data, withByte(good, hashedSubpacket(good, 28) + 1, 0xE4),
       "the signature holds a critical entry this program does not understand (100)"},
      // The same where the signature does not cover it.
      {"unknown critical subpacket, unhashed", data,
       withUnhashedSubpacket(good, std::string("\x02\xE4\x01", 3)),
       "the signature holds a critical entry this program does not understand (100)"},
      // Subpackets with the two longer length forms, which change nothing.
      {"unhashed subpacket, two-byte length", data,
       withUnhashedSubpacket(good, "\xC0\x6C\x65" + std::string(299, 'x')), ""},
      {"unhashed subpacket, four-byte length", data,
       withUnhashedSubpacket(good, "\xFF" + bigEndian(20, 4) + "\x65" + std::string(19, 'y')), ""},
      {"a subpacket longer than its area", data,
       withUnhashedSubpacket(good, "\x32\x65" + std::string(5, 'z')), std::string(kDamaged)},
      {"an empty subpacket", data, withUnhashedSubpacket(good, std::string(1, '\0')),
       std::string(kDamaged), "key.pgp", true},
      {"another key's id, unhashed", data,
       withUnhashedSubpacket(good, "\x09\x10" + std::string(8, '\x01')),
       "the signature was made by another key", "key.pgp", true},
      {"expired", data, files.read("expired.sig"), "the signature has expired"},
      {"a key made after the signature", data, files.read("late-key.sig"),
       "the signature is older than the key", "late-key.pgp"},
      {"trailing garbage", data, good + "garbage\n",
       "the signature file holds more than the signature"},
      {"two signatures", data, good + good, "the signature file holds more than the signature",
       "key.pgp", true},
      {"empty", data, "", std::string(kDamaged)},
  };
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, kBody, kBody + 5, std::size_t{40},
                          good.size() / 2, good.size() - 1}) {
    cases.push_back({"cut to " + std::to_string(cut) + " bytes", data, good.substr(0, cut),
                     std::string(kDamaged)});
  }
  return cases;
}

TEST(OpenPgpSignatureTest, AnswersAsGpgvDoes) {
  SIGNATURE_FILES_OR_SKIP(files);
  for (const auto& row : signatureCases(*files)) {
    SCOPED_TRACE(row.name);
    const OpenPgpKey key = files->key(row.keyFile);
    const auto verified = verifyDetachedSignature(row.data, row.signature, key);
    if (row.reason.empty()) {
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      EXPECT_EQ(verified ? "a pass" : verified.error().message, row.reason);
    }
#ifndef _WIN32
    EXPECT_EQ(gpgvAccepts(files->path(row.keyFile), row.data, row.signature),
              verified.has_value() || row.gpgvAccepts);
#endif
  }
}

// The armour's rules beyond gpgv's: it also takes text around the armour
// and wants the checksum line, where we refuse the first and allow the
// second to be left out.
TEST(OpenPgpSignatureTest, ArmourIsReadStrictly) {
  SIGNATURE_FILES_OR_SKIP(files);
  const std::string data = files->read("data");
  const OpenPgpKey key = files->key("key.pgp");
  const std::string armoured = files->read("sha256.asc");
  const auto crcAt = armoured.find("\n=") + 1;
  const auto crcEnd = armoured.find('\n', crcAt);
  const std::string crcLine = armoured.substr(crcAt, crcEnd - crcAt + 1);
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = armoured;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::string crlf;
  for (char c : armoured) c == '\n' ? crlf += "\r\n" : crlf += c;
  std::string spaced = armoured;
  spaced.insert(spaced.find("\n\n") + 2, "  ");

  const std::vector<std::pair<std::string, std::string>> good = {
      {"headers", replaced("-----\n\n", "-----\nVersion: GnuPG v2\nComment: a: b\n\n")},
      {"no checksum line", replaced(crcLine, "")},
      {"CRLF line ends", crlf},
      {"white space in the base64", spaced},
      {"blank lines around", "\n\n" + armoured + "\n\n"},
  };
  for (const auto& [name, text] : good) {
    auto verified = verifyDetachedSignature(data, text, key);
    EXPECT_TRUE(verified) << name << ": " << verified.error().message;
  }

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"wrong checksum", replaced(crcLine, "=AAAA\n")},
      {"short checksum", replaced(crcLine, "=AAA\n")},
      {"a character outside base64", replaced("\n\n", "\n\n*")},
      {"padding in the middle", replaced("\n\n", "\n\nAA==")},
      {"text before", "hello\n" + armoured},
      {"text after", armoured + "hello\n"},
      {"a header without a blank line after", replaced("-----\n\n", "-----\nComment: x\n")},
      {"no END line", armoured.substr(0, armoured.find("-----END"))},
      {"a key's armour", replaced("BEGIN PGP SIGNATURE", "BEGIN PGP PUBLIC KEY BLOCK")},
      {"something after the checksum", replaced(crcLine, crcLine + "AAAA\n")},
  };
  for (const auto& [name, text] : bad) {
    auto verified = verifyDetachedSignature(data, text, key);
    EXPECT_EQ(verified ? "a pass" : verified.error().message, kDamaged) << name;
  }
}

TEST(OpenPgpSignatureTest, ReadsKeysAsGpgDoes) {
  SIGNATURE_FILES_OR_SKIP(files);
  const std::string fingerprint = files->read("key.fingerprint");
  const std::string created = files->read("key.created");
  for (const std::string name : {"key.pgp", "key.asc"}) {
    SCOPED_TRACE(name);
    const OpenPgpKey key = files->key(name);
    std::string hex = toHex(key.fingerprint);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex + "\n", fingerprint);
    EXPECT_EQ(std::to_string(key.created) + "\n", created);
    EXPECT_EQ(key.modulus.size(), 256u);
    EXPECT_EQ(key.exponent, std::string("\x01\x00\x01", 3));
  }

  const std::string rsa = files->read("key.pgp");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {files->read("ed25519-key.pgp"),
       "the key uses an algorithm this program does not accept (EdDSA)"},
      {files->read("dsa-key.pgp"), "the key uses an algorithm this program does not accept (DSA)"},
      {files->read("sha256.sig"), "the key file holds no public key"},
      {withByte(rsa, 3, 3), "the key is of version 3, which this program does not accept"},
      {rsa.substr(0, 100), "the key file is damaged"},
      {"", "the key file is damaged"},
      {files->read("sha256.asc"), "the key file is damaged"},
  };
  for (const auto& [text, reason] : refused) {
    auto key = readOpenPgpKey(text);
    EXPECT_EQ(key ? "a key" : key.error().message, reason);
  }
}

}  // namespace
}  // namespace orl::setup
