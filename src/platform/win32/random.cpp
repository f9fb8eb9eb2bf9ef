// The system's preferred secure random generator.

#include "platform/random.h"

#include <windows.h>

#include <algorithm>

#include <bcrypt.h>

namespace orl::platform {

// Filled in pieces of at most 1 GiB, since BCryptGenRandom counts in a ULONG. After a failure out
// may be partly filled and must not be used; an empty span succeeds at once.
Result<void> secureRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return fail("the secure random source failed");
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace orl::platform
