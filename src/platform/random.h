#pragma once
// The operating system's secure random source.

#include <cstddef>
#include <span>

#include "common/result.h"

namespace orl::platform {

// Fills the buffer completely or fails.
Result<void> secureRandom(std::span<std::byte> out);

}  // namespace orl::platform
