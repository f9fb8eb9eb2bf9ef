// SHA-1, SHA-256 and SHA-512 through BCrypt.

#include "platform/digest.h"

#include <windows.h>

#include <algorithm>

#include <bcrypt.h>

#include <cstdlib>

namespace orl::platform {

namespace {

// Opened once per algorithm and kept for the life of the process.
BCRYPT_ALG_HANDLE algorithm(LPCWSTR name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) std::abort();
  return handle;
}

BCRYPT_ALG_HANDLE sha1Algorithm() {
  static const BCRYPT_ALG_HANDLE handle = algorithm(BCRYPT_SHA1_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha256Algorithm() {
  static const BCRYPT_ALG_HANDLE handle = algorithm(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha512Algorithm() {
  static const BCRYPT_ALG_HANDLE handle = algorithm(BCRYPT_SHA512_ALGORITHM);
  return handle;
}

// BCrypt fails here only when memory runs out; there is no answer then.
void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

BCRYPT_HASH_HANDLE newHash(BCRYPT_ALG_HANDLE alg) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  return hash;
}

void hashData(BCRYPT_HASH_HANDLE hash, std::string_view data) {
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    check(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0));
    data.remove_prefix(chunk);
  }
}

template <std::size_t N>
std::array<std::uint8_t, N> finishHash(BCRYPT_HASH_HANDLE hash) {
  std::array<std::uint8_t, N> out{};
  check(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(hash);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> digestOf(BCRYPT_ALG_HANDLE alg, std::string_view data) {
  BCRYPT_HASH_HANDLE hash = newHash(alg);
  hashData(hash, data);
  return finishHash<N>(hash);
}

}  // namespace

Sha1Digest sha1(std::string_view data) { return digestOf<20>(sha1Algorithm(), data); }

Sha256Digest sha256(std::string_view data) { return digestOf<32>(sha256Algorithm(), data); }

Sha512Digest sha512(std::string_view data) { return digestOf<64>(sha512Algorithm(), data); }

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = newHash(sha256Algorithm()); }

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::update(std::string_view data) { hashData(state_->hash, data); }

Sha256Digest Sha256::finish() {
  Sha256Digest out = finishHash<32>(state_->hash);
  state_->hash = nullptr;
  return out;
}

}  // namespace orl::platform
