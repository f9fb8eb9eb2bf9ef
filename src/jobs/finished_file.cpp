#include "jobs/finished_file.h"

#include <algorithm>

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {
namespace {

// The position of the entry in named (the last time it occurs), or -1.
int namedAt(const std::string& path, const std::vector<std::string>& named) {
  for (int i = static_cast<int>(named.size()) - 1; i >= 0; --i) {
    if (core::samePath(path, named[static_cast<std::size_t>(i)])) return i;
  }
  return -1;
}

std::string recoveredFolder(const std::string& outputFolder) {
  return pathnames::join(outputFolder, std::string(kRecoveredFolderName));
}

// Moves the file into the recovered-files folder; the path it got.
Result<std::string> recover(const std::string& file, const std::string& outputFolder) {
  const std::string folder = recoveredFolder(outputFolder);
  if (auto made = platform::createDirectories(folder); !made) return std::unexpected(made.error());
  return moveIntoFolder(file, folder);
}

}  // namespace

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

bool isUnfinishedName(std::string_view name) {
  if (name.ends_with(".part") || name.ends_with(".ytdl")) return true;
  if (name.find(".part-Frag") != std::string_view::npos) return true;
  // A conversion writes "name.temp.ext" and renames it when it is complete.
  const auto lastDot = name.rfind('.');
  return lastDot != std::string_view::npos && lastDot > 0 &&
         name.substr(0, lastDot).ends_with(".temp");
}

std::vector<std::string> finishedFiles(const std::string& folder,
                                       const std::vector<std::string>& named,
                                       std::string_view skip) {
  auto entries = platform::readFolder(folder);
  if (!entries) return {};
  std::vector<std::pair<int, std::string>> found;  // (position in named, path)
  for (const auto& entry : *entries) {
    if (entry.isDirectory || entry.isLink || entry.name == skip || isUnfinishedName(entry.name)) {
      continue;
    }
    const std::string path = pathnames::join(folder, entry.name);
    found.emplace_back(namedAt(path, named), path);
  }
  std::ranges::sort(found);
  std::vector<std::string> paths;
  for (auto& [at, path] : found) paths.push_back(std::move(path));
  return paths;
}

SavedFiles saveFinishedFiles(const std::string& workFolder, const std::string& outputFolder,
                             const std::vector<std::string>& named, std::string_view skip) {
  SavedFiles saved;
  bool stayed = false;
  // The last file the tool named is moved last, so it ends up as the file.
  for (const std::string& file : finishedFiles(workFolder, named, skip)) {
    auto placed = moveIntoFolder(file, outputFolder);
    if (placed) {
      saved.file = std::move(*placed);
      continue;
    }
    if (!saved.failure) saved.failure = placed.error().message;
    if (!recover(file, outputFolder)) stayed = true;
  }
  if (saved.failure) saved.keptIn = stayed ? workFolder : recoveredFolder(outputFolder);
  // A path the tool wrote somewhere else than the work folder is its own.
  if (saved.file.empty() && !named.empty() &&
      !core::samePath(pathnames::parent(named.back()), workFolder)) {
    saved.file = named.back();
  }
  return saved;
}

bool recoverFinishedFiles(const platform::HeldFolder& workFolder,
                          const platform::HeldFolder& outputFolder, std::string_view skip) {
  auto entries = workFolder.entries();
  if (!entries) return false;
  std::optional<platform::HeldFolder> recovered;
  bool all = true;
  for (const auto& entry : *entries) {
    if (entry.isDirectory || entry.isLink || entry.name == skip || isUnfinishedName(entry.name)) {
      continue;
    }
    if (!recovered) {
      auto made = outputFolder.makeSubfolder(std::string(kRecoveredFolderName));
      if (!made || !made->ownedByUser()) return false;
      recovered = std::move(*made);
    }
    bool moved = false;
    for (int n = 1; n <= 1000 && !moved; ++n) {
      auto done = workFolder.moveNoReplace(entry.name, *recovered, numberedName(entry.name, n));
      if (!done) break;
      moved = *done;
    }
    if (!moved) all = false;
  }
  return all;
}

}  // namespace orl::jobs
