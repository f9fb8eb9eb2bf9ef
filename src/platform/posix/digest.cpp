// SHA-1, SHA-256 and SHA-512 through OpenSSL's EVP interface.

#include "platform/digest.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace orl::platform {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digestOf(const EVP_MD* md, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  // EVP_Digest fails only when memory runs out; there is no answer then.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) std::abort();
  return out;
}

}  // namespace

Sha1Digest sha1(std::string_view data) { return digestOf<20>(EVP_sha1(), data); }

Sha256Digest sha256(std::string_view data) { return digestOf<32>(EVP_sha256(), data); }

Sha512Digest sha512(std::string_view data) { return digestOf<64>(EVP_sha512(), data); }

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1) std::abort();
  return out;
}

}  // namespace orl::platform
