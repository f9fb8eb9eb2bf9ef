#pragma once
// The sub-folders the picker lists for one folder.

#include <string>
#include <vector>

#include "common/result.h"
#include "folders/picker_entry.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::folders {

// The entries worth offering: folders by their own entry type (links and
// junctions are left out), except names starting with "$" or "."; each
// with its path inside folder. Sorted by lower-cased name, byte by byte.
std::vector<PickerEntry> visibleFolders(pathnames::Flavour f, const std::string& folder,
                                        const std::vector<platform::FolderEntry>& entries);

// visibleFolders of a cleaned folder on disk; fails when it cannot be read.
Result<std::vector<PickerEntry>> listFolders(const std::string& folder);

}  // namespace orl::folders
