#include "support/result_checks.h"

#include <algorithm>

#include "platform/files.h"

namespace orl {

void PrintTo(const Error& error, std::ostream* out) { *out << '"' << error.message << '"'; }

namespace test {

std::vector<std::string> sortedEntries(const std::string& folder) {
  std::vector<std::string> names = platform::folderEntries(folder);
  std::ranges::sort(names);
  return names;
}

}  // namespace test
}  // namespace orl
