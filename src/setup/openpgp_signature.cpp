// OpenPGP as RFC 4880 and RFC 9580 lay it out, reduced to what a release's
// signed checksum file needs: ASCII armour, packet headers, one public-key
// packet and one v4 signature packet with its subpackets. Every length is
// checked against what remains before it is used, so nothing is read past
// the input and no allocation exceeds the input's own size.

#include "setup/openpgp_signature.h"

#include <bit>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include "platform/digest.h"
#include "platform/rsa_signature.h"

namespace orl::setup {

namespace {

constexpr std::string_view kSignatureDamaged = "the signature file is damaged";
constexpr std::string_view kKeyDamaged = "the key file is damaged";
constexpr std::string_view kNoMatch = "the signature does not match the file";

// The bounds a key must keep: smaller RSA keys are weak, and OpenSSL and
// BCrypt refuse larger ones or exponents longer than 64 bits.
constexpr std::size_t kMinimumModulusBits = 2048;
constexpr std::size_t kMaximumModulusBits = 16384;
constexpr std::size_t kMaximumExponentBytes = 8;

// Bytes read front to back; a read that asks for more than remains fails.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : rest_(data) {}
  bool empty() const { return rest_.empty(); }
  bool take(std::size_t count, std::string_view& out) {
    if (count > rest_.size()) return false;
    out = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }
  bool byte(std::uint8_t& out) {
    std::string_view one;
    if (!take(1, one)) return false;
    out = static_cast<std::uint8_t>(one[0]);
    return true;
  }
  // A big-endian number of width bytes (at most 4).
  bool number(std::size_t width, std::uint32_t& out) {
    std::string_view bytes;
    if (!take(width, bytes)) return false;
    out = 0;
    for (char c : bytes) out = (out << 8) | static_cast<std::uint8_t>(c);
    return true;
  }

 private:
  std::string_view rest_;
};

std::uint32_t bigEndian32(std::string_view four) {
  std::uint32_t value = 0;
  for (char c : four) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

// --- ASCII armour -------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimEnd(std::string_view line) {
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return line;
}

std::string_view trim(std::string_view line) {
  line = trimEnd(line);
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  return line;
}

// Armoured text starts with its BEGIN line, after nothing but white space;
// anything else is taken as binary.
bool looksArmoured(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text.substr(first).starts_with("-----BEGIN ");
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 without white space, in whole groups of four, '=' only as the
// padding of the last group.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value = base64Value(c);
      if (c == '=' && last && j >= 2) {
        value = 0;
        ++padding;
      } else if (value < 0 || padding > 0) {
        return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>(group >> 8));
    if (padding < 1) out.push_back(static_cast<char>(group));
  }
  return out;
}

// The armour's checksum: CRC-24 as RFC 4880 6.1 gives it.
std::uint32_t crc24(std::string_view data) {
  std::uint32_t crc = 0xB704CE;
  for (char c : data) {
    crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// The bytes inside armour of the given label ("PGP SIGNATURE"): the BEGIN
// line, header lines ("Name: value", ignored) up to an empty line, base64
// lines, the optional "=XXXX" checksum line, which must match, and the END
// line; white space around them only.
std::optional<std::string> dearmour(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  enum class Part { before, headers, body, checksum, after } part = Part::before;
  std::string base64;
  std::string_view checksum;
  bool hasChecksum = false;
  std::size_t position = 0;
  while (position <= text.size()) {
    const std::size_t newline = text.find('\n', position);
    const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = trimEnd(text.substr(position, lineEnd - position));
    position = lineEnd + 1;
    switch (part) {
      case Part::before:
        if (trim(line).empty()) continue;
        if (line != begin) return std::nullopt;
        part = Part::headers;
        break;
      case Part::headers:
        if (line.empty()) {
          part = Part::body;
        } else if (const auto colon = line.find(": ");
                   colon == 0 || colon == std::string_view::npos) {
          return std::nullopt;
        }
        break;
      case Part::body:
        if (line == end) {
          part = Part::after;
        } else if (line.starts_with('=')) {
          checksum = trim(line.substr(1));
          hasChecksum = true;
          part = Part::checksum;
        } else {
          for (char c : line) {
            if (isBlank(c)) continue;
            if (base64Value(c) < 0 && c != '=') return std::nullopt;
            base64.push_back(c);
          }
        }
        break;
      case Part::checksum:
        if (line != end) return std::nullopt;
        part = Part::after;
        break;
      case Part::after:
        if (!trim(line).empty()) return std::nullopt;
        break;
    }
  }
  if (part != Part::after) return std::nullopt;
  auto bytes = base64Decode(base64);
  if (!bytes) return std::nullopt;
  if (hasChecksum) {
    if (checksum.size() != 4) return std::nullopt;
    const auto sum = base64Decode(checksum);
    if (!sum || sum->size() != 3 || bigEndian32(*sum) != crc24(*bytes)) return std::nullopt;
  }
  return bytes;
}

// The binary form of text: armour of the given label taken off, or the
// bytes as they are.
std::optional<std::string> binaryOf(std::string_view text, std::string_view label) {
  if (looksArmoured(text)) return dearmour(text, label);
  return std::string(text);
}

// --- Packets ------------------------------------------------------------

struct Packet {
  int tag = 0;
  std::string_view body;
};

// One packet in the old or the new header format, with any of their length
// forms except those for streams of unknown length: partial body lengths,
// which neither a key nor a signature packet may use, and the old format's
// indeterminate length.
std::optional<Packet> readPacket(Bytes& in) {
  std::uint8_t header = 0;
  if (!in.byte(header) || (header & 0x80) == 0) return std::nullopt;
  Packet packet;
  std::uint32_t length = 0;
  if ((header & 0x40) == 0) {
    packet.tag = (header >> 2) & 0x0F;
    switch (header & 0x03) {
      case 0:
        if (!in.number(1, length)) return std::nullopt;
        break;
      case 1:
        if (!in.number(2, length)) return std::nullopt;
        break;
      case 2:
        if (!in.number(4, length)) return std::nullopt;
        break;
      default: return std::nullopt;  // indeterminate, a stream's form as gpgv also refuses
    }
  } else {
    packet.tag = header & 0x3F;
    std::uint8_t first = 0;
    if (!in.byte(first)) return std::nullopt;
    if (first < 192) {
      length = first;
    } else if (first < 224) {
      std::uint8_t second = 0;
      if (!in.byte(second)) return std::nullopt;
      length = ((first - 192u) << 8) + second + 192u;
    } else if (first == 255) {
      if (!in.number(4, length)) return std::nullopt;
    } else {
      return std::nullopt;  // a partial body length
    }
  }
  if (!in.take(length, packet.body)) return std::nullopt;
  return packet;
}

// A key or signature file: its armour's label, the tag its first packet
// must carry and the sentences that refuse it.
struct PacketFile {
  std::string_view armourLabel;
  int tag = 0;
  std::string_view damaged;
  std::string_view otherPacket;
};

constexpr PacketFile kKeyFile{"PGP PUBLIC KEY BLOCK", 6, kKeyDamaged,
                              "the key file holds no public key"};
constexpr PacketFile kSignatureFile{"PGP SIGNATURE", 2, kSignatureDamaged,
                                    "the signature file holds no signature"};

struct FirstPacket {
  Packet packet;
  bool followed = false;  // more bytes come after it
};

// The first packet of a file, armoured or binary. Its body views binary,
// which the caller keeps for as long as it uses the packet.
Result<FirstPacket> readFirstPacket(std::string_view text, const PacketFile& file,
                                    std::string& binary) {
  auto bytes = binaryOf(text, file.armourLabel);
  if (!bytes) return fail(std::string(file.damaged));
  binary = std::move(*bytes);
  Bytes in(binary);
  const auto packet = readPacket(in);
  if (!packet) return fail(std::string(file.damaged));
  if (packet->tag != file.tag) return fail(std::string(file.otherPacket));
  return FirstPacket{*packet, !in.empty()};
}

// A multiprecision integer: a bit count, then exactly the bytes it needs,
// the first of them with its top bit where the count says.
std::optional<std::string_view> readMpi(Bytes& in) {
  std::uint32_t bits = 0;
  std::string_view value;
  if (!in.number(2, bits) || bits == 0 || !in.take((bits + 7) / 8, value)) return std::nullopt;
  const auto top = static_cast<std::uint8_t>(value[0]);
  if ((value.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(top)) != bits) {
    return std::nullopt;
  }
  return value;
}

std::size_t bitLength(std::string_view number) {
  if (number.empty()) return 0;
  return (number.size() - 1) * 8 +
         static_cast<std::size_t>(std::bit_width(static_cast<std::uint8_t>(number[0])));
}

std::string publicKeyAlgorithmName(std::uint8_t algorithm) {
  switch (algorithm) {
    case 1:
    case 3: return "RSA";
    case 2: return "RSA for encryption only";
    case 16: return "Elgamal";
    case 17: return "DSA";
    case 18: return "ECDH";
    case 19: return "ECDSA";
    case 20: return "Elgamal";
    case 22: return "EdDSA";
    case 25: return "X25519";
    case 26: return "X448";
    case 27: return "Ed25519";
    case 28: return "Ed448";
    default: return "algorithm " + std::to_string(algorithm);
  }
}

std::string hashAlgorithmName(std::uint8_t algorithm) {
  switch (algorithm) {
    case 1: return "MD5";
    case 2: return "SHA-1";
    case 3: return "RIPEMD-160";
    case 8: return "SHA-256";
    case 9: return "SHA-384";
    case 10: return "SHA-512";
    case 11: return "SHA-224";
    case 12: return "SHA3-256";
    case 14: return "SHA3-512";
    default: return "hash " + std::to_string(algorithm);
  }
}

bool isRsa(std::uint8_t algorithm) { return algorithm == 1 || algorithm == 3; }

// --- Signature subpackets -----------------------------------------------

// What the subpackets of a signature say about it.
struct SignatureFacts {
  std::optional<std::uint32_t> created;       // from the hashed area only
  std::optional<std::uint32_t> validSeconds;  // from the hashed area only; 0 is for ever
  bool issuerNamed = false;
  bool otherIssuer = false;
};

enum SubpacketType : std::uint8_t {
  kCreationTime = 2,
  kExpirationTime = 3,
  kIssuerKeyId = 16,
  kIssuerFingerprint = 33,
};

// Reads one subpacket area. Times count only from the hashed area, which
// the signature covers; the issuer may be named in either.
Result<void> readSubpackets(std::string_view area, bool hashed, const OpenPgpKey& key,
                            SignatureFacts& facts) {
  Bytes in(area);
  while (!in.empty()) {
    std::uint8_t first = 0;
    std::uint32_t length = 0;
    in.byte(first);
    if (first < 192) {
      length = first;
    } else if (first < 255) {
      std::uint8_t second = 0;
      if (!in.byte(second)) return fail(std::string(kSignatureDamaged));
      length = ((first - 192u) << 8) + second + 192u;
    } else if (!in.number(4, length)) {
      return fail(std::string(kSignatureDamaged));
    }
    std::string_view subpacket;
    if (length == 0 || !in.take(length, subpacket)) return fail(std::string(kSignatureDamaged));
    const auto typeByte = static_cast<std::uint8_t>(subpacket[0]);
    const bool critical = (typeByte & 0x80) != 0;
    const std::uint8_t type = typeByte & 0x7F;
    const std::string_view value = subpacket.substr(1);
    const std::string_view fingerprint(reinterpret_cast<const char*>(key.fingerprint.data()),
                                       key.fingerprint.size());
    switch (type) {
      case kCreationTime:
        if (value.size() != 4) return fail(std::string(kSignatureDamaged));
        if (hashed && !facts.created) facts.created = bigEndian32(value);
        break;
      case kExpirationTime:
        if (value.size() != 4) return fail(std::string(kSignatureDamaged));
        if (hashed && !facts.validSeconds) facts.validSeconds = bigEndian32(value);
        break;
      case kIssuerKeyId:
        if (value.size() != 8) return fail(std::string(kSignatureDamaged));
        facts.issuerNamed = true;
        if (value != fingerprint.substr(12)) facts.otherIssuer = true;
        break;
      case kIssuerFingerprint:
        if (value.empty()) return fail(std::string(kSignatureDamaged));
        facts.issuerNamed = true;
        // Version 4, then the 20 bytes; any other version is another key's.
        if (value[0] != 4 || value.substr(1) != fingerprint) facts.otherIssuer = true;
        break;
      default:
        // A critical subpacket must be understood; a notation never is.
        if (critical) {
          return fail("the signature holds a critical entry this program does not understand (" +
                      std::to_string(type) + ")");
        }
        break;
    }
  }
  return {};
}

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- Signature packet ---------------------------------------------------

// The part of a signature packet that the signature covers: version, type,
// algorithms and the hashed subpackets, hashed after the data.
struct CoveredPart {
  std::uint8_t hash = 0;
  std::string_view hashedArea;
  std::string_view bytes;
};

// Reads the covered part from the front of body, a view of packetBody, and
// refuses any version, type or algorithm other than those accepted.
Result<CoveredPart> readCoveredPart(Bytes& body, std::string_view packetBody) {
  std::uint8_t version = 0, type = 0, algorithm = 0;
  if (!body.byte(version)) return fail(std::string(kSignatureDamaged));
  if (version != 4) {
    return fail("the signature is of version " + std::to_string(version) +
                ", which this program does not accept");
  }
  CoveredPart covered;
  std::uint32_t hashedLength = 0;
  if (!body.byte(type) || !body.byte(algorithm) || !body.byte(covered.hash) ||
      !body.number(2, hashedLength) || !body.take(hashedLength, covered.hashedArea)) {
    return fail(std::string(kSignatureDamaged));
  }
  covered.bytes = packetBody.substr(0, 6 + hashedLength);
  if (type != 0x00) {
    return fail("the signature is of a kind this program does not accept (type " +
                std::to_string(type) + ")");
  }
  if (!isRsa(algorithm)) {
    return fail("the signature uses an algorithm this program does not accept (" +
                publicKeyAlgorithmName(algorithm) + ")");
  }
  if (covered.hash != 8 && covered.hash != 10) {
    return fail("the signature uses a hash algorithm this program does not accept (" +
                hashAlgorithmName(covered.hash) + ")");
  }
  return covered;
}

// The facts of the hashed area, then of the unhashed area that body holds next.
Result<SignatureFacts> readSignatureFacts(std::string_view hashedArea, Bytes& body,
                                          const OpenPgpKey& key) {
  SignatureFacts facts;
  if (auto read = readSubpackets(hashedArea, true, key, facts); !read) {
    return std::unexpected(read.error());
  }
  std::uint32_t unhashedLength = 0;
  std::string_view unhashedArea;
  if (!body.number(2, unhashedLength) || !body.take(unhashedLength, unhashedArea)) {
    return fail(std::string(kSignatureDamaged));
  }
  if (auto read = readSubpackets(unhashedArea, false, key, facts); !read) {
    return std::unexpected(read.error());
  }
  return facts;
}

struct SignatureValue {
  std::string_view hashStart;  // the digest's first two bytes
  std::string_view number;     // the RSA signature
};

// The end of the packet: the digest's first two bytes and the RSA number,
// no longer than the key's modulus, with nothing after it.
Result<SignatureValue> readSignatureValue(Bytes& body, const OpenPgpKey& key) {
  SignatureValue value;
  if (!body.take(2, value.hashStart)) return fail(std::string(kSignatureDamaged));
  const auto number = readMpi(body);
  if (!number || !body.empty() || bitLength(*number) > bitLength(key.modulus)) {
    return fail(std::string(kSignatureDamaged));
  }
  value.number = *number;
  return value;
}

// Who made the signature and when, against the key and the clock.
Result<void> checkSignatureFacts(const SignatureFacts& facts, const OpenPgpKey& key) {
  if (!facts.issuerNamed) return fail("the signature does not say which key made it");
  if (facts.otherIssuer) return fail("the signature was made by another key");
  if (!facts.created) return fail("the signature does not say when it was made");
  if (*facts.created < key.created) return fail("the signature is older than the key");
  if (facts.validSeconds && *facts.validSeconds != 0 &&
      std::int64_t{*facts.created} + *facts.validSeconds <= secondsNow()) {
    return fail("the signature has expired");
  }
  return {};
}

// The bytes the digest covers: the data, the covered part, then the v4
// trailer: 0x04 0xFF and the covered part's length.
std::string signedBytes(std::string_view data, std::string_view covered) {
  std::string hashed;
  hashed.reserve(data.size() + covered.size() + 6);
  hashed.append(data);
  hashed.append(covered);
  const auto coveredLength = static_cast<std::uint32_t>(covered.size());
  hashed += {'\x04',
             '\xFF',
             static_cast<char>(coveredLength >> 24),
             static_cast<char>(coveredLength >> 16),
             static_cast<char>(coveredLength >> 8),
             static_cast<char>(coveredLength)};
  return hashed;
}

bool digestMatches(platform::SignatureDigest kind, std::span<const std::uint8_t> digest,
                   const SignatureValue& value, const OpenPgpKey& key) {
  return digest[0] == static_cast<std::uint8_t>(value.hashStart[0]) &&
         digest[1] == static_cast<std::uint8_t>(value.hashStart[1]) &&
         platform::rsaPkcs1SignatureValid(kind, digest, key.modulus, key.exponent, value.number);
}

// Whether value signs hashed with the hash algorithm (SHA-256 or SHA-512).
bool signatureMatches(std::uint8_t hash, std::string_view hashed, const SignatureValue& value,
                      const OpenPgpKey& key) {
  return hash == 8 ? digestMatches(platform::SignatureDigest::sha256, platform::sha256(hashed),
                                   value, key)
                   : digestMatches(platform::SignatureDigest::sha512, platform::sha512(hashed),
                                   value, key);
}

}  // namespace

Result<OpenPgpKey> readOpenPgpKey(std::string_view keyText) {
  std::string binary;
  const auto first = readFirstPacket(keyText, kKeyFile, binary);
  if (!first) return std::unexpected(first.error());
  const Packet& packet = first->packet;

  Bytes body(packet.body);
  std::uint8_t version = 0, algorithm = 0;
  std::uint32_t created = 0;
  if (!body.byte(version)) return fail(std::string(kKeyDamaged));
  if (version != 4) {
    return fail("the key is of version " + std::to_string(version) +
                ", which this program does not accept");
  }
  if (!body.number(4, created) || !body.byte(algorithm)) return fail(std::string(kKeyDamaged));
  if (!isRsa(algorithm)) {
    return fail("the key uses an algorithm this program does not accept (" +
                publicKeyAlgorithmName(algorithm) + ")");
  }
  const auto modulus = readMpi(body);
  const auto exponent = readMpi(body);
  if (!modulus || !exponent || !body.empty()) return fail(std::string(kKeyDamaged));
  const std::size_t bits = bitLength(*modulus);
  if (bits < kMinimumModulusBits || bits > kMaximumModulusBits) {
    return fail("the key has a size this program does not accept (" + std::to_string(bits) +
                " bits)");
  }
  if (exponent->size() > kMaximumExponentBytes || (exponent->back() & 1) == 0 ||
      (exponent->size() == 1 && static_cast<std::uint8_t>(exponent->front()) < 3)) {
    return fail("the key has an exponent this program does not accept");
  }

  // The v4 fingerprint hashes the body as an old-format packet with a
  // two-byte length, whatever header the packet came with.
  if (packet.body.size() > 0xFFFF) return fail(std::string(kKeyDamaged));
  std::string hashed;
  hashed.reserve(packet.body.size() + 3);
  hashed.push_back('\x99');
  hashed.push_back(static_cast<char>(packet.body.size() >> 8));
  hashed.push_back(static_cast<char>(packet.body.size()));
  hashed.append(packet.body);

  OpenPgpKey key;
  key.fingerprint = platform::sha1(hashed);
  key.modulus = std::string(*modulus);
  key.exponent = std::string(*exponent);
  key.created = created;
  return key;
}

std::string fingerprintText(const OpenPgpKey& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < key.fingerprint.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += i == 10 ? "  " : " ";
    text.push_back(kDigits[key.fingerprint[i] >> 4]);
    text.push_back(kDigits[key.fingerprint[i] & 0xF]);
  }
  return text;
}

Result<void> verifyDetachedSignature(std::string_view data, std::string_view signature,
                                     const OpenPgpKey& key) {
  std::string binary;
  const auto first = readFirstPacket(signature, kSignatureFile, binary);
  if (!first) return std::unexpected(first.error());
  if (first->followed) return fail("the signature file holds more than the signature");

  Bytes body(first->packet.body);
  const auto covered = readCoveredPart(body, first->packet.body);
  if (!covered) return std::unexpected(covered.error());
  const auto facts = readSignatureFacts(covered->hashedArea, body, key);
  if (!facts) return std::unexpected(facts.error());
  const auto value = readSignatureValue(body, key);
  if (!value) return std::unexpected(value.error());
  if (auto checked = checkSignatureFacts(*facts, key); !checked) return checked;

  if (!signatureMatches(covered->hash, signedBytes(data, covered->bytes), *value, key)) {
    return fail(std::string(kNoMatch));
  }
  return {};
}

}  // namespace orl::setup
