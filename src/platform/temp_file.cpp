// New files with unguessable names in the system temporary folder.

#include <array>
#include <cstddef>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/random.h"

namespace orl::platform {

Result<std::string> createTempFile(std::string_view prefix, std::string_view suffix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string folder = tempDir();
  if (folder.empty()) return fail("no temporary folder");
  Error last{"could not create a temporary file"};
  // A clash with an existing name is all but impossible; a few tries cover it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::byte, 12> noise{};
    if (auto r = secureRandom(noise); !r) return std::unexpected(r.error());
    std::string name(prefix);
    for (std::byte b : noise) name += kAlphabet[static_cast<unsigned>(b) % 36];
    name += suffix;
    const std::string path = pathnames::join(folder, name);
    auto created = createNewFile(path);
    if (created) return path;
    last = created.error();
  }
  return std::unexpected(last);
}

}  // namespace orl::platform
