#pragma once
// Message digests.

#include <array>
#include <cstdint>
#include <string_view>

namespace orl::platform {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view data);

}  // namespace orl::platform
