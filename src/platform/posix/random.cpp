// The kernel's secure random source.

#include "platform/random.h"

#include <cerrno>

#include <sys/random.h>

#include "platform/posix/system_error.h"

namespace orl::platform {

Result<void> secureRandom(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Reads of more than 256 bytes may be cut short; keep going.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::failErrno("getrandom", "");
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orl::platform
