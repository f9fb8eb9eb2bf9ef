#pragma once
// Removing the program's launchers: those the shortcut log lists and those
// of the given names in the known shortcut folders, but only inside those
// folders and only with those names, whatever the log holds.

#include <string>
#include <vector>

namespace orl::setup {

// names are without extension ("Orlinde", "Orlinde Downloader"); logPath
// is shortcuts.txt in the application folder. Failures are ignored.
void removeShortcutsNamed(const std::string& logPath, const std::vector<std::string>& names);

}  // namespace orl::setup
