// What held folders do the same way on every system: moving the object,
// and removing one file below a folder.

#include "platform/held_folder.h"

#include <utility>

#include "platform/pathnames.h"

namespace orl::platform {

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, -1)),
      parent_(std::exchange(other.parent_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, -1);
    parent_ = std::exchange(other.parent_, -1);
  }
  return *this;
}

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
