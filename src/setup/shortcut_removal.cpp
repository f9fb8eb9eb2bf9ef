#include "setup/shortcut_removal.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/pathnames.h"
#include "setup/desktop_integration_text.h"

namespace orl::setup {

namespace pn = orl::pathnames;

namespace {

// Removes the candidate as a path below the known folder it lies in, as
// the cleaned path says: never the raw text, whose ".." could step back
// through a link, and never through a link on the way.
void removeInsideKnownFolder(const std::string& candidate,
                             const std::vector<std::string>& folders) {
  const auto flavour = pn::native();
  for (const auto& folder : folders) {
    const std::string base = pn::clean(flavour, folder);
    std::string rel;
    const std::string up = std::string("..") + pn::separator(flavour);
    if (!pn::relative(flavour, base, pn::clean(flavour, candidate), rel) || rel == "." ||
        rel == ".." || rel.starts_with(up)) {
      continue;
    }
    (void)platform::removeFileBelow(base, rel);
    return;
  }
}

}  // namespace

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
      removeInsideKnownFolder(candidate, folders);
    }
  }
}

}  // namespace orl::setup
