#include "core/managed_path.h"

#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::core {
namespace {

namespace pn = orl::pathnames;

std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

Result<void> rejectReparse(const std::string& path) {
  auto info = platform::statNoFollow(path);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return {};
  if (info->isSymlink || platform::isWindowsReparsePoint(path)) {
    return fail("application path contains a symbolic link or Windows reparse point");
  }
  return {};
}

Result<void> validateManagedPath(const std::string& base, const std::string& target) {
  auto absBase = platform::absolutePath(base);
  if (!absBase) return std::unexpected(absBase.error());
  auto absTarget = platform::absolutePath(target);
  if (!absTarget) return std::unexpected(absTarget.error());

  const auto flavour = pn::native();
  const char sep = pn::separator(flavour);
  std::string rel;
  if (!pn::relative(flavour, *absBase, *absTarget, rel) || rel == ".." ||
      rel.starts_with(std::string("..") + sep) || pn::isAbsolute(flavour, rel)) {
    return fail("path escapes the managed application folder");
  }

  // Every ancestor of the base, from its parent up to the volume root, then the base.
  std::string folder = *absBase;
  while (true) {
    std::string up = pn::parent(flavour, folder);
    if (up == folder) break;
    if (auto r = rejectReparse(up); !r) return r;
    folder = up;
  }
  if (auto r = rejectReparse(*absBase); !r) return r;

  if (rel == ".") return {};
  std::string reached = *absBase;
  for (const auto& part : splitAt(rel, sep)) {
    if (part.empty() || part == "." || part == "..") return fail("invalid managed path");
    reached = pn::join(flavour, reached, part);
    if (auto r = rejectReparse(reached); !r) return r;
  }
  return {};
}

bool samePath(const std::string& a, const std::string& b) {
  auto absA = platform::absolutePath(a);
  auto absB = platform::absolutePath(b);
  if (!absA || !absB) return false;
  return platform::samePathText(*absA, *absB);
}

}  // namespace orl::core
