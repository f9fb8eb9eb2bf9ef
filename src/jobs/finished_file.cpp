#include "jobs/finished_file.h"

#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {

std::string numberedName(std::string_view fileName, int n) {
  if (n <= 1) return std::string(fileName);
  const auto dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string_view extension = hasExtension ? fileName.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

Result<std::string> moveIntoFolder(const std::string& file, const std::string& folder) {
  const std::string name = pathnames::baseName(file);
  for (int n = 1; n <= 1000; ++n) {
    const std::string target = pathnames::join(folder, numberedName(name, n));
    auto moved = platform::renameNoReplace(file, target);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return target;
  }
  return fail("no free name for " + name + " in " + folder);
}

}  // namespace orl::jobs
