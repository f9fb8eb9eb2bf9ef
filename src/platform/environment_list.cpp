// Collapsing an environment list to one entry per name, so a child sees the
// last value given for each variable on every platform.

#include <string_view>

#include "common/case_folding.h"
#include "platform/environment.h"

namespace orl::platform {

namespace {

std::string_view nameOf(std::string_view entry) {
  const std::size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? equalFold(a, b) : a == b;
}

}  // namespace

std::vector<std::string> collapseEnvironment(const std::vector<std::string>& entries,
                                             bool ignoreCase) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view name = nameOf(entry);
    bool replaced = false;
    for (std::string& kept : out) {
      if (sameName(nameOf(kept), name, ignoreCase)) {
        kept = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(entry);
  }
  return out;
}

}  // namespace orl::platform
