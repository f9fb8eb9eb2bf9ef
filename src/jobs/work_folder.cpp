#include "jobs/work_folder.h"

#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {
namespace {
constexpr std::string_view kPrefix = ".orlinde_";
constexpr std::size_t kRandomLength = 12;
}  // namespace

Result<WorkFolder> WorkFolder::create(const std::string& outputFolder) {
  // Deleted while the program ran: made again as at start, so the jobs after
  // that go on working.
  if (auto made = platform::createDirectories(outputFolder, 0755); !made) {
    return std::unexpected(made.error());
  }
  auto path = platform::createUniqueFolder(outputFolder, kPrefix);
  if (!path) return std::unexpected(path.error());
  return WorkFolder(std::move(*path));
}

void WorkFolder::remove() {
  if (!path_.empty()) (void)platform::removeTree(path_);
  path_.clear();
}

bool isWorkFolderName(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomLength) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string withoutWorkFolders(std::string_view text) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  auto isNameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos;
       at = text.find(kPrefix, at + 1)) {
    if (at < done) continue;
    std::size_t end = at + kPrefix.size();
    while (end < text.size() && isNameChar(text[end])) ++end;
    if (!isWorkFolderName(text.substr(at, end - at))) continue;
    out.append(text.substr(done, at - done));
    std::size_t after = end;
    while (after < text.size() && isSeparator(text[after])) ++after;
    if (after > end) {
      done = after;  // the name and the separators after it
    } else {
      // The separators before the name, and the name; the root's own
      // separator stays ("/.orlinde_x" becomes "/").
      const std::size_t before = out.size();
      while (!out.empty() && isSeparator(out.back())) out.pop_back();
      const bool root = out.empty() || out.back() == ' ' || out.back() == '\'' || out.back() == '"';
      if (out.size() < before && root) out.push_back(text[at - 1]);
      done = end;
    }
  }
  out.append(text.substr(done));
  return out;
}

void removeLeftoverWorkFolders(const std::string& outputFolder) {
  for (const std::string& name : platform::folderEntries(outputFolder)) {
    const std::string path = pathnames::join(outputFolder, name);
    auto info = platform::statNoFollow(path);
    if (isWorkFolderName(name) && info && info->isDirectory && !info->isSymlink) {
      (void)platform::removeTree(path);
    }
  }
}

}  // namespace orl::jobs
