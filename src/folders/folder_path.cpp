#include "folders/folder_path.h"

#include "common/text.h"
#include "platform/environment.h"

namespace orl::folders {

namespace pn = orl::pathnames;

std::string cleanFolderPath(pn::Flavour f, std::string_view path) {
  if (path.empty()) return "";
  const bool bareDrive = f == pn::Flavour::windows && path.size() == 2 && path[1] == ':' &&
                         pn::volumeNameLength(f, path) == 2;
  if (bareDrive) return std::string(path) + "\\";
  return pn::clean(f, path);
}

std::string parentFolder(pn::Flavour f, std::string_view cleaned) {
  if (cleaned.empty()) return "";
  std::string up = pn::parent(f, cleaned);
  return up == cleaned ? "" : up;
}

std::string resolveFolderPath(std::string_view sent) {
  const std::string cleaned = cleanFolderPath(pn::native(), trimSpace(sent));
  if (cleaned.empty() || pn::isAbsolute(cleaned)) return cleaned;
  auto absolute = platform::absolutePath(cleaned);
  return absolute ? *absolute : cleaned;
}

bool validFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

}  // namespace orl::folders
