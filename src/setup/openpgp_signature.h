#pragma once
// A small, strict OpenPGP verifier for one job: checking the detached
// signature of a release's checksum file against a key built into the
// program. It accepts only what such a release carries (a v4 RSA key, one
// v4 binary-document signature with SHA-256 or SHA-512) and refuses
// everything else with a reason a user can read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::setup {

struct OpenPgpKey {
  std::array<std::uint8_t, 20> fingerprint{};  // v4: SHA-1 of 0x99, length, key packet body
  std::string modulus;                         // big-endian, no leading zero bytes
  std::string exponent;                        // big-endian
  std::int64_t created = 0;                    // seconds since 1970, UTC
};

// The primary key of an OpenPGP public key (armoured "-----BEGIN PGP PUBLIC KEY BLOCK-----"
// or binary): its first packet must be a v4 RSA public-key packet (algorithm 1, or 3 "sign only").
Result<OpenPgpKey> readOpenPgpKey(std::string_view keyText);

// "AC0C BBE6 848D 6A87 3464  AF4E 57CF 6593 3B5A 7581" (gpg's spacing).
std::string fingerprintText(const OpenPgpKey& key);

// Succeeds only when signature (armoured "-----BEGIN PGP SIGNATURE-----" or binary)
// is exactly one valid detached v4 signature over data by key.
Result<void> verifyDetachedSignature(std::string_view data, std::string_view signature,
                                     const OpenPgpKey& key);

}  // namespace orl::setup
