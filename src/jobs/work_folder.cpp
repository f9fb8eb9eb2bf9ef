#include "jobs/work_folder.h"

#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {
namespace {
constexpr std::string_view kPrefix = ".orlinde_";
constexpr std::size_t kRandomLength = 12;
}  // namespace

Result<WorkFolder> WorkFolder::create(const std::string& outputFolder) {
  auto path = platform::createUniqueFolder(outputFolder, kPrefix);
  if (!path) return std::unexpected(path.error());
  return WorkFolder(std::move(*path));
}

void WorkFolder::remove() {
  if (!path_.empty()) (void)platform::removeTree(path_);
  path_.clear();
}

bool isWorkFolderName(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomLength) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void removeLeftoverWorkFolders(const std::string& outputFolder) {
  for (const std::string& name : platform::folderEntries(outputFolder)) {
    const std::string path = pathnames::join(outputFolder, name);
    auto info = platform::statNoFollow(path);
    if (isWorkFolderName(name) && info && info->isDirectory && !info->isSymlink) {
      (void)platform::removeTree(path);
    }
  }
}

}  // namespace orl::jobs
