#include "folders/folder_writes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/random.h"

namespace orl::folders {

Result<void> writeTest(const std::string& folder) {
  std::array<std::byte, 8> noise{};
  if (auto r = platform::secureRandom(noise); !r) return r;
  std::uint64_t number = 0;
  std::memcpy(&number, noise.data(), sizeof number);
  const std::string probe = pathnames::join(folder, ".orl_test_" + std::to_string(number));
  if (auto created = platform::createNewFile(probe); !created) return created;
  (void)platform::removeFile(probe);  // a leftover is harmless; the answer stands
  return {};
}

Result<void> createFolder(const std::string& path) {
  if (platform::pathExists(path)) return {};
  auto made = platform::createDirectories(path, 0755);
  // Someone may have made it meanwhile.
  if (!made && platform::pathExists(path)) return {};
  return made;
}

}  // namespace orl::folders
