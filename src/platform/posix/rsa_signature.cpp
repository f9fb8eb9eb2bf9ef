// RSA signature checks through OpenSSL 3's EVP interface: a public key made
// from its two numbers, then EVP_PKEY_verify with PKCS #1 v1.5 padding.

#include "platform/rsa_signature.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <string>

namespace orl::platform {

namespace {

// One deleter for all the OpenSSL types used here: the pointer's type picks the matching free
// function, so every early return releases what was made so far.
struct Free {
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reads the bytes as an unsigned big-endian number: 01 00 01 becomes 65537. The result is null
// when OpenSSL cannot make the number.
Owned<BIGNUM> number(std::string_view bytes) {
  return Owned<BIGNUM>(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), nullptr));
}

Owned<EVP_PKEY> publicKey(std::string_view modulus, std::string_view exponent) {
  // The builder keeps only pointers to the two numbers until OSSL_PARAM_BLD_to_param copies them,
  // so both must live at least that long.
  const Owned<BIGNUM> n = number(modulus);
  const Owned<BIGNUM> e = number(exponent);
  const Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  // Ownership is taken only after EVP_PKEY_fromdata succeeded; every failure before this gives
  // null.
  return Owned<EVP_PKEY>(key);
}

}  // namespace

// Takes the finished digest, not the message. A wrong signature, unusable input and an OpenSSL
// failure all give false, so the caller cannot tell them apart.
bool rsaPkcs1SignatureValid(SignatureDigest kind, std::span<const std::uint8_t> digest,
                            std::string_view modulus, std::string_view exponent,
                            std::string_view signature) {
  const EVP_MD* md = kind == SignatureDigest::sha256 ? EVP_sha256() : EVP_sha512();
  // The digest must have exactly the length of its kind: 32 bytes for SHA-256, 64 for SHA-512.
  if (digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) return false;
  // A signature longer than the modulus must stop here, since the unsigned subtraction that sizes
  // the padding would wrap around.
  if (modulus.empty() || exponent.empty() || signature.size() > modulus.size()) return false;
  const Owned<EVP_PKEY> key = publicKey(modulus, exponent);
  if (!key) return false;
  // Of the modulus' length, as PKCS #1 defines the signature.
  std::string padded(modulus.size() - signature.size(), '\0');
  // Zeros in front leave a big-endian number unchanged: with a 256-byte modulus, a 255-byte
  // signature gets one zero byte.
  padded.append(signature);
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The padding and digest settings apply to the verify operation, so it must be initialised
  // first. Naming the digest makes OpenSSL also check the hash identifier inside the signature.
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) {
    return false;
  }
  // Only 1 means a match; 0 and negative error codes both count as invalid.
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(padded.data()),
                         padded.size(), digest.data(), digest.size()) == 1;
}

}  // namespace orl::platform
