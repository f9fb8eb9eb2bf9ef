#include "setup/setup_leftovers.h"

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/setup_state.h"

namespace orl::setup {

namespace pn = orl::pathnames;

namespace {

bool partlyWritten(const std::string& name) {
  return (name.starts_with(".orl-download-") || name.starts_with(".orl-app-")) &&
         name.ends_with(".part");
}

// The previous copy of a tool that a replacement could not put back. It is
// kept while a tool is missing; once every tool is in place again (setup
// fetched the missing one) nothing needs it.
bool stalePreviousCopy(const std::string& name, bool toolsInPlace) {
  return toolsInPlace && name.starts_with(".orl-previous-");
}

}  // namespace

ReplaceResult finishPendingRestore(const core::Paths& paths) {
  std::vector<std::string> finals = toolPaths(paths);
  finals.push_back(paths.setupMarker);
  auto finished = finishPendingRestores(paths.appDir, finals);
  if (!finished && core::validateManagedPath(paths.appDir, paths.setupMarker)) {
    (void)platform::removeFile(paths.setupMarker);
  }
  return finished;
}

void removeSetupLeftovers(const core::Paths& paths) {
  (void)finishPendingRestore(paths);
  const std::string root = pn::parent(paths.appDir);
  const bool toolsInPlace = toolsPresent(paths);
  for (const std::string& folder : {paths.appDir, paths.binDir}) {
    // Nothing is removed through a link planted in place of a folder.
    if (!core::validateManagedPath(root, folder)) continue;
    auto entries = platform::readFolder(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const std::string path = pn::join(folder, entry.name);
      if (entry.isDirectory && folder == paths.binDir && entry.name.starts_with(".orl-setup-")) {
        (void)platform::removeTree(path);
      } else if (!entry.isDirectory && !entry.isLink &&
                 (partlyWritten(entry.name) || stalePreviousCopy(entry.name, toolsInPlace))) {
        (void)platform::removeFile(path);
      }
    }
  }
}

}  // namespace orl::setup
