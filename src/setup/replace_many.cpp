#include "setup/replace_many.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/replace_one.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

constexpr std::string_view kBackupPrefix = ".orl-update-backup-";
// Inside a backup folder: which final path each numbered file belongs to.
constexpr std::string_view kRestoreList = "restore-list";
constexpr std::string_view kRestoreListHeader = "orlinde restore list 1";
constexpr std::uint64_t kRestoreListLimit = 64 * 1024;

struct Move {
  std::string final;
  std::string backup;  // where final's previous content went
};

std::string scratchIn(const std::string& folder, std::string_view number) {
  return pn::join(folder, "rollback-" + std::string(number));
}

// Removes path; a path that is not there counts as removed.
bool removeIfPresent(const std::string& path) {
  if (platform::removeFile(path)) return true;
  auto info = platform::statNoFollow(path);
  return info && !info->exists;
}

// One line per position: its number, a space and the final path.
Result<void> writeRestoreList(const std::string& folder,
                              const std::map<std::string, std::string>& stagedToFinal) {
  std::string text = std::string(kRestoreListHeader) + "\n";
  std::size_t position = 0;
  for (const auto& [staged, final] : stagedToFinal) {
    if (final.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("a file name holds a line break");
    }
    text += std::to_string(position++) + " " + final + "\n";
  }
  return platform::writeFileReplacing(pn::join(folder, kRestoreList), text, 0600);
}

// The list's entries (number, final path); lines that do not read as one
// are left out. Nothing when the header is not there.
std::optional<std::vector<std::pair<std::string, std::string>>> readRestoreList(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  bool header = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (header) {
      if (line != kRestoreListHeader) return std::nullopt;
      header = false;
      continue;
    }
    const auto space = line.find(' ');
    if (space == 0 || space > 4 || space == std::string_view::npos || space + 1 == line.size()) {
      continue;
    }
    const std::string_view number = line.substr(0, space);
    if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    entries.emplace_back(number, line.substr(space + 1));
  }
  if (header) return std::nullopt;
  return entries;
}

// Whether anything but the restore list is in folder (or it cannot be read).
bool holdsPrevious(const std::string& folder) {
  auto entries = platform::readFolder(folder);
  if (!entries) return true;
  for (const auto& entry : *entries) {
    if (entry.name != kRestoreList) return true;
  }
  return false;
}

// The list goes first, so a folder that cannot be removed whole is never
// taken for a pending restore.
void dropFolder(const std::string& folder) {
  (void)platform::removeFile(pn::join(folder, kRestoreList));
  (void)platform::removeTree(folder);
}

// Undoes the moves, latest first, then removes the files that did not
// exist before. Whether everything was undone.
bool rollBack(const std::string& backupFolder, const std::vector<Move>& moves,
              const std::vector<std::string>& written) {
  bool undone = true;
  for (std::size_t i = moves.size(); i-- > 0;) {
    const Move& move = moves[i];
    if (!putBack(move.backup, move.final, scratchIn(backupFolder, std::to_string(i)))) {
      undone = false;
    }
  }
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    bool replacedOne = false;
    for (const Move& move : moves) replacedOne = replacedOne || core::samePath(*it, move.final);
    if (!replacedOne && !removeIfPresent(*it)) undone = false;
  }
  return undone;
}

// Puts one listed file back. The list is read as untrusted: only one of
// allowedFinals inside the application folder, from a plain file.
Result<void> restoreListed(const std::string& appDir, const std::string& folder,
                           const std::string& number, const std::string& listedFinal,
                           const std::vector<std::string>& allowedFinals) {
  const std::string backup = pn::join(folder, number);
  auto info = platform::statNoFollow(backup);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return {};
  std::string final;
  for (const std::string& allowed : allowedFinals) {
    if (core::samePath(allowed, listedFinal)) final = allowed;
  }
  if (final.empty()) return fail("the restore list names a file that is not one of the tools");
  if (auto safe = core::validateManagedPath(appDir, final); !safe) return safe;
  if (info->isDirectory || info->isSymlink || platform::isWindowsReparsePoint(backup)) {
    return fail("the previous copy " + backup + " is not a plain file");
  }
  return putBack(backup, final, scratchIn(folder, number));
}

Result<void> finishFolder(const std::string& appDir, const std::string& folder,
                          const std::vector<std::string>& allowedFinals) {
  if (auto safe = core::validateManagedPath(pn::parent(appDir), folder); !safe) return safe;
  const std::string listPath = pn::join(folder, kRestoreList);
  // Without a list nothing says where its files belong: it stays as it is.
  if (!presentAt(listPath)) return {};
  auto text = platform::readFile(listPath, kRestoreListLimit);
  if (!text) return std::unexpected(text.error());
  auto entries = readRestoreList(*text);
  if (!entries) return fail("the restore list in " + folder + " could not be read");
  Result<void> outcome;
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    auto restored = restoreListed(appDir, folder, it->first, it->second, allowedFinals);
    if (!restored && outcome) outcome = restored;
  }
  if (holdsPrevious(folder)) {
    return outcome ? fail("previous files are still in " + folder) : outcome;
  }
  dropFolder(folder);
  return {};
}

// The backup folders beside appDir (folders, not links to them).
std::vector<std::string> backupFolders(const std::string& appDir) {
  const std::string root = pn::parent(appDir);
  std::vector<std::string> folders;
  auto entries = platform::readFolder(root);
  if (!entries) return folders;
  for (const auto& entry : *entries) {
    if (entry.isDirectory && !entry.isLink && entry.name.starts_with(kBackupPrefix)) {
      folders.push_back(pn::join(root, entry.name));
    }
  }
  return folders;
}

}  // namespace

ReplaceResult replaceFiles(const std::string& appDir,
                           const std::map<std::string, std::string>& stagedToFinal) {
  if (stagedToFinal.empty()) return {};
  auto backupFolder = platform::createUniqueFolder(pn::parent(appDir), kBackupPrefix);
  if (!backupFolder) return std::unexpected(ReplaceFailure{backupFolder.error()});
  // On the disk before anything moves, so a change cut short can be put back.
  if (auto listed = writeRestoreList(*backupFolder, stagedToFinal); !listed) {
    dropFolder(*backupFolder);
    return std::unexpected(ReplaceFailure{listed.error()});
  }

  auto& replace = replaceKeepingBackupReference();
  std::vector<Move> moves;
  std::vector<std::string> written;
  // std::map orders std::string keys by their bytes, unsigned.
  auto forward = [&]() -> Result<void> {
    std::size_t position = 0;
    for (const auto& [staged, final] : stagedToFinal) {
      const std::size_t j = position++;
      if (auto r = core::validateManagedPath(appDir, staged); !r) return r;
      if (auto r = core::validateManagedPath(appDir, final); !r) return r;
      auto before = platform::statNoFollow(final);
      if (!before) return std::unexpected(before.error());
      if (before->exists) {
        const std::string backup = pn::join(*backupFolder, std::to_string(j));
        auto r = replace(staged, final, backup);
        // A failed replacement may still have moved final's content to the
        // backup name (final missing or not); it is undone like any other.
        if (r || presentAt(backup)) moves.push_back({final, backup});
        if (!r) return r;
        written.push_back(final);
      }
      auto after = platform::statNoFollow(final);
      if (!after) return std::unexpected(after.error());
      if (!after->exists) {
        if (auto r = replace(staged, final, ""); !r) return r;
        written.push_back(final);
      }
    }
    return {};
  };
  auto done = forward();
  if (!done) {
    // Checked again before removing: the folder may hold an only copy.
    if (rollBack(*backupFolder, moves, written) && !holdsPrevious(*backupFolder)) {
      dropFolder(*backupFolder);
      return std::unexpected(ReplaceFailure{done.error()});
    }
    return std::unexpected(ReplaceFailure{done.error(), false, *backupFolder});
  }
  dropFolder(*backupFolder);
  return {};
}

ReplaceResult finishPendingRestores(const std::string& appDir,
                                    const std::vector<std::string>& allowedFinals) {
  std::optional<ReplaceFailure> pending;
  for (const std::string& folder : backupFolders(appDir)) {
    auto finished = finishFolder(appDir, folder, allowedFinals);
    if (!finished && !pending) pending = ReplaceFailure{finished.error(), false, folder};
  }
  if (pending) return std::unexpected(std::move(*pending));
  return {};
}

bool restorePending(const std::string& appDir) { return !backupFolders(appDir).empty(); }

}  // namespace orl::setup
