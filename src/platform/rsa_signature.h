#pragma once
// Checking an RSA signature (RSASSA-PKCS1-v1_5) against a public key given
// by its numbers, as an OpenPGP key carries them.

#include <cstdint>
#include <span>
#include <string_view>

namespace orl::platform {

enum class SignatureDigest { sha256, sha512 };

// True only when signature is a valid RSASSA-PKCS1-v1_5 signature of digest
// (the hash's output) under the public key (modulus, exponent: big-endian bytes).
// A signature shorter than the modulus counts as left-padded with zero bytes,
// as OpenPGP stores it without them.
bool rsaPkcs1SignatureValid(SignatureDigest kind, std::span<const std::uint8_t> digest,
                            std::string_view modulus, std::string_view exponent,
                            std::string_view signature);

}  // namespace orl::platform
