// Removing one file below a folder through held folders, on every system.

#include "platform/held_folder.h"

#include "platform/pathnames.h"

namespace orl::platform {

Result<void> removeFileBelow(const std::string& folder, const std::string& relative) {
  const auto flavour = pathnames::native();
  std::vector<std::string> names;
  std::string name;
  for (char c : relative + pathnames::separator(flavour)) {
    if (!pathnames::isSeparator(flavour, c)) {
      name += c;
      continue;
    }
    if (name == "..") return fail("remove " + relative + ": leaves " + folder);
    if (!name.empty() && name != ".") names.push_back(name);
    name.clear();
  }
  if (names.empty() || pathnames::isAbsolute(flavour, relative)) {
    return fail("remove " + relative + ": not a file below " + folder);
  }
  // The folder itself is the user's own (a desktop folder they may have
  // made a link); below it no link is followed.
  auto held = HeldFolder::openFollowing(folder);
  if (!held) return std::unexpected(held.error());
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto inner = held->openSubfolder(names[i]);
    if (!inner) return std::unexpected(inner.error());
    *held = std::move(*inner);
  }
  return held->removeFile(names.back());
}

}  // namespace orl::platform
