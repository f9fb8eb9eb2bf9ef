// The OpenPGP key reader and signature check on hostile bytes: whatever the
// input, both end with a value or an error (never a crash, a hang or an
// allocation out of proportion, which libFuzzer's limits catch), and the
// check passes only for a real signature of the fixed file by the fixed key.
//
// The file, the key and gpg's signatures of it come from the folder that
// ORL_FUZZ_SIGNATURES names (fuzz/make_corpus.sh made it once, with
// tests/fixtures/make_signatures.sh, as fuzz/corpus/openpgp_signature_fuzz). The signer's private
// key is gone, so a passing input must carry the covered part and the RSA
// number of one of gpg's signatures; only the header, the armour and the
// unhashed subpackets may differ. Any other pass aborts. The same input
// never passes against yt-dlp's release key.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/openpgp_signature.h"
#include "setup/release_key.h"

namespace {

using namespace orl;

struct SignedPart {
  std::string covered;  // version to the end of the hashed subpackets
  std::string number;   // the RSA signature's MPI
};

struct Fixture {
  std::string data;
  setup::OpenPgpKey key;
  setup::OpenPgpKey releaseKey;
  std::vector<SignedPart> signatures;
};

std::string readOrAbort(const std::string& folder, const std::string& name) {
  auto text = platform::readFile(pathnames::join(folder, name), 1 << 20);
  if (!text) std::abort();
  return *text;
}

std::size_t twoBytes(std::string_view at) {
  return static_cast<std::uint8_t>(at[0]) * 256u + static_cast<std::uint8_t>(at[1]);
}

// The parts of a signature as gpg writes it (an old-format header with a
// two-byte length), read here on their own rather than by the code under test.
SignedPart signedPart(const std::string& packet) {
  const std::string_view body = std::string_view(packet).substr(3);
  const std::size_t hashed = twoBytes(body.substr(4));
  const std::size_t unhashed = twoBytes(body.substr(6 + hashed));
  return {std::string(body.substr(0, 6 + hashed)),
          std::string(body.substr(8 + hashed + unhashed + 2))};
}

const Fixture& fixture() {
  static const Fixture loaded = [] {
    const char* folder = std::getenv("ORL_FUZZ_SIGNATURES");
    if (!folder || !*folder) std::abort();  // scripts/fuzz and the fuzz.* ctest tests set it
    Fixture f;
    f.data = readOrAbort(folder, "data");
    auto key = setup::readOpenPgpKey(readOrAbort(folder, "key.pgp"));
    auto releaseKey = setup::readOpenPgpKey(setup::ytdlpReleaseKey());
    if (!key || !releaseKey) std::abort();
    f.key = *key;
    f.releaseKey = *releaseKey;
    for (const char* name : {"sha256.sig", "sha512.sig"}) {
      const std::string signature = readOrAbort(folder, name);
      if (!setup::verifyDetachedSignature(f.data, signature, f.key)) std::abort();
      f.signatures.push_back(signedPart(signature));
    }
    return f;
  }();
  return loaded;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes under armour, read loosely: the base64 characters after the
// first empty line past the BEGIN line, up to the checksum or END line.
std::string looseDearmour(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  bool inBody = false;
  std::size_t position = text.find('\n', text.find("-----BEGIN"));
  position = position == std::string_view::npos ? text.size() : position + 1;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!inBody) {
      inBody = line.empty();
      continue;
    }
    if (line.starts_with('=') || line.starts_with('-')) break;
    for (char c : line) {
      const int value = base64Value(c);
      if (value < 0) continue;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      if (++count == 4) {
        out.push_back(static_cast<char>(bits >> 16));
        out.push_back(static_cast<char>(bits >> 8));
        out.push_back(static_cast<char>(bits));
        bits = 0;
        count = 0;
      }
    }
  }
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<char>(bits >> 4));
  }
  return out;
}

bool carriesARealSignature(std::string_view input, const Fixture& f) {
  const bool armoured = input.find("-----BEGIN") != std::string_view::npos;
  const std::string bytes = armoured ? looseDearmour(input) : std::string(input);
  for (const auto& real : f.signatures) {
    if (bytes.find(real.covered) != std::string::npos &&
        bytes.find(real.number) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const Fixture& f = fixture();
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  (void)setup::readOpenPgpKey(input);
  if (setup::verifyDetachedSignature(f.data, input, f.key) && !carriesARealSignature(input, f)) {
    std::abort();  // passed without gpg's signature
  }
  if (setup::verifyDetachedSignature(f.data, input, f.releaseKey)) std::abort();
  return 0;
}
