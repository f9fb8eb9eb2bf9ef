#include "setup/setup_leftovers.h"

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::setup {

namespace pn = orl::pathnames;

namespace {

bool partlyWritten(const std::string& name) {
  return (name.starts_with(".orl-download-") || name.starts_with(".orl-app-")) &&
         name.ends_with(".part");
}

}  // namespace

void removeSetupLeftovers(const core::Paths& paths) {
  const std::string root = pn::parent(paths.appDir);
  for (const std::string& folder : {paths.appDir, paths.binDir}) {
    // Nothing is removed through a link planted in place of a folder.
    if (!core::validateManagedPath(root, folder)) continue;
    auto entries = platform::readFolder(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const std::string path = pn::join(folder, entry.name);
      if (entry.isDirectory && folder == paths.binDir && entry.name.starts_with(".orl-setup-")) {
        (void)platform::removeTree(path);
      } else if (!entry.isDirectory && !entry.isLink && partlyWritten(entry.name)) {
        (void)platform::removeFile(path);
      }
    }
  }
}

}  // namespace orl::setup
