/*
 * Ties a uniquely named folder on disk to an object's lifetime, so every early return of its owner
 * removes the folder with its content.
 */
#include "setup/staging_folder.h"

#include <utility>

#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::setup {

Result<StagingFolder> StagingFolder::create(const std::string& binDir) {
  auto made = platform::createUniqueFolder(binDir, ".orl-setup-");
  if (!made) return std::unexpected(made.error());
  return StagingFolder(std::move(*made));
}

StagingFolder::~StagingFolder() {
  if (!path_.empty()) (void)platform::removeTree(path_);
}

// Emptying the source's path leaves one owner; otherwise its destructor would delete the folder
// still in use.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

std::string StagingFolder::operator/(const std::string& name) const {
  return pathnames::join(path_, name);
}

}  // namespace orl::setup
