// RSA signature checks through BCrypt: the public key imported as an
// RSAPUBLIC blob, then BCryptVerifySignature with PKCS #1 v1.5 padding.

#include "platform/rsa_signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace orl::platform {

namespace {

// Opened once and kept for the life of the process.
BCRYPT_ALG_HANDLE rsaAlgorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_RSA_ALGORITHM, nullptr, 0))) {
      std::abort();
    }
    return opened;
  }();
  return handle;
}

// The modulus' length in bits; its first byte is not zero.
ULONG bitLength(std::string_view modulus) {
  ULONG bits = static_cast<ULONG>(modulus.size()) * 8;
  for (auto top = static_cast<std::uint8_t>(modulus.front()); (top & 0x80) == 0; top <<= 1) --bits;
  return bits;
}

}  // namespace

bool rsaPkcs1SignatureValid(SignatureDigest kind, std::span<const std::uint8_t> digest,
                            std::string_view modulus, std::string_view exponent,
                            std::string_view signature) {
  const std::size_t digestSize = kind == SignatureDigest::sha256 ? 32 : 64;
  if (digest.size() != digestSize) return false;
  if (modulus.empty() || modulus.front() == '\0' || exponent.empty() ||
      signature.size() > modulus.size()) {
    return false;
  }
  // BCRYPT_RSAKEY_BLOB, then the exponent and the modulus, both big-endian.
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = bitLength(modulus);
  header.cbPublicExp = static_cast<ULONG>(exponent.size());
  header.cbModulus = static_cast<ULONG>(modulus.size());
  std::string blob(sizeof header, '\0');
  std::memcpy(blob.data(), &header, sizeof header);
  blob.append(exponent);
  blob.append(modulus);

  BCRYPT_KEY_HANDLE key = nullptr;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(rsaAlgorithm(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                          reinterpret_cast<PUCHAR>(blob.data()),
                                          static_cast<ULONG>(blob.size()), 0))) {
    return false;
  }
  // Of the modulus' length, as PKCS #1 defines the signature.
  std::string padded(modulus.size() - signature.size(), '\0');
  padded.append(signature);
  BCRYPT_PKCS1_PADDING_INFO padding{kind == SignatureDigest::sha256 ? BCRYPT_SHA256_ALGORITHM
                                                                    : BCRYPT_SHA512_ALGORITHM};
  const NTSTATUS status = BCryptVerifySignature(
      key, &padding, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
      reinterpret_cast<PUCHAR>(padded.data()), static_cast<ULONG>(padded.size()), BCRYPT_PAD_PKCS1);
  BCryptDestroyKey(key);
  return BCRYPT_SUCCESS(status);
}

}  // namespace orl::platform
