#include "jobs/work_folder.h"

#include "platform/files.h"

namespace orl::jobs {
namespace {
constexpr std::string_view kPrefix = ".orlinde_";
constexpr std::size_t kRandomLength = 12;
// Held by the run that works in the folder.
constexpr std::string_view kLockName = ".orlinde-run.lock";

// Empties the folder, then removes its lock and itself: the lock goes last,
// so no other start takes the folder for a leftover while it is emptied
// (and on Windows the held lock cannot be deleted by anyone else).
void removeHolding(platform::HeldFolder& folder, platform::HeldFile& lock) {
  if (auto entries = folder.entries()) {
    for (const auto& entry : *entries) {
      if (entry.name != kLockName) (void)folder.removeEntry(entry.name);
    }
  }
  lock.remove();
  (void)folder.removeSelf();
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const std::string& outputFolder) {
  // Deleted while the program ran: made again as at start, so the jobs after
  // that go on working.
  if (auto made = platform::createDirectories(outputFolder, 0755); !made) {
    return std::unexpected(made.error());
  }
  Error last{"could not make a work folder in " + outputFolder};
  // The lock is made in the folder just made; should that fail, a fresh
  // folder is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto path = platform::createUniqueFolder(outputFolder, kPrefix);
    if (!path) return std::unexpected(path.error());
    auto folder = platform::HeldFolder::open(*path);
    if (!folder) {
      last = folder.error();
      continue;
    }
    auto lock = folder->createHeldFile(std::string(kLockName));
    if (lock) return WorkFolder(std::move(*folder), std::move(*lock));
    last = lock.error();
    (void)folder->removeSelf();  // only while it is still empty
  }
  return std::unexpected(last);
}

SavedFiles WorkFolder::saveFiles(const std::string& outputFolder,
                                 const std::vector<std::string>& named) {
  SavedFiles saved = saveFinishedFiles(folder_, outputFolder, named, kLockName);
  if (saved.keptIn == path_) {
    // A finished file is still here: the folder stays with its lock, no
    // longer held, so a later start moves the file once it can.
    lock_.letGo();
    folder_.close();
    path_.clear();
  } else {
    remove();
  }
  return saved;
}

void WorkFolder::remove() {
  if (folder_.valid()) removeHolding(folder_, lock_);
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
  auto output = platform::HeldFolder::openFollowing(outputFolder);
  if (!output) return;
  auto entries = output->entries();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!isWorkFolderName(entry.name) || !entry.isDirectory || entry.isLink) continue;
    auto folder = output->openSubfolder(entry.name);
    if (!folder || !folder->ownedByUser()) continue;
    // Only a folder with the lock a run made in it is one of ours; a held
    // lock is a running instance's.
    auto lock = folder->takeOverUnheldFile(std::string(kLockName));
    if (!lock) continue;
    if (recoverFinishedFiles(*folder, *output, kLockName)) removeHolding(*folder, *lock);
  }
}

}  // namespace orl::jobs
