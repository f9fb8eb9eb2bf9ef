// Windows offers its volumes as drive letters, which the folder browser
// tests one by one; there is no mount table to read.

#include "platform/volumes.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

std::vector<std::string> mountPoints() { return {}; }

Result<std::uint64_t> freeSpace(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide) return fail("free space: invalid argument");
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) {
    return win32::failWin("free space", path);
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

std::string userName() { return getEnv("USERNAME"); }

}  // namespace orl::platform
