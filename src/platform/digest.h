#pragma once
// Message digests.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orl::platform {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha1Digest sha1(std::string_view data);
Sha256Digest sha256(std::string_view data);
Sha512Digest sha512(std::string_view data);

// SHA-256 over data that arrives in pieces (a download as it is written).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orl::platform
