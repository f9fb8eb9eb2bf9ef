#include "setup/shortcut_removal.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/desktop_integration_text.h"

namespace orl::setup {

namespace pn = orl::pathnames;

void removeShortcutsNamed(const std::string& logPath, const std::vector<std::string>& names) {
  const std::vector<std::string> folders = platform::shortcutFolders();
  const std::string extension(platform::shortcutExtension());
  std::vector<std::string> candidates;
  // A log larger than this is not one we wrote.
  if (auto log = platform::readFile(logPath, 1 << 20)) candidates = shortcutLogEntries(*log);
  for (const auto& folder : folders) {
    for (const auto& name : names) candidates.push_back(pn::join(folder, name + extension));
  }
  for (const auto& candidate : candidates) {
    if (removableShortcut(pn::native(), candidate, folders, names, extension)) {
      (void)platform::removeFile(candidate);
    }
  }
}

}  // namespace orl::setup
