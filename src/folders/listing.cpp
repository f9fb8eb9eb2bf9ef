#include "folders/listing.h"

#include <algorithm>

#include "common/case_folding.h"

namespace orl::folders {

namespace pn = orl::pathnames;

std::vector<PickerEntry> visibleFolders(pn::Flavour f, const std::string& folder,
                                        const std::vector<platform::FolderEntry>& entries) {
  struct Sortable {
    std::string key;
    PickerEntry item;
  };
  std::vector<Sortable> kept;
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.isDirectory || entry.isLink || entry.name.empty()) continue;
    if (entry.name.front() == '$' || entry.name.front() == '.') continue;
    kept.push_back({lowerCase(entry.name), {entry.name, pn::join(f, folder, entry.name)}});
  }
  // Names equal but for case (possible on Linux) keep a fixed order.
  std::ranges::sort(kept, [](const Sortable& a, const Sortable& b) {
    return a.key != b.key ? a.key < b.key : a.item.name < b.item.name;
  });
  std::vector<PickerEntry> items;
  items.reserve(kept.size());
  for (Sortable& s : kept) items.push_back(std::move(s.item));
  return items;
}

Result<std::vector<PickerEntry>> listFolders(const std::string& folder) {
  auto entries = platform::readFolder(folder);
  if (!entries) return std::unexpected(entries.error());
  return visibleFolders(pn::native(), folder, *entries);
}

}  // namespace orl::folders
