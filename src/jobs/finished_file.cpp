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

}  // namespace

std::string numberedName(std::string_view fileName, int n) {
  if (n <= 1) return std::string(fileName);
  const auto dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string_view extension = hasExtension ? fileName.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

bool isUnfinishedName(std::string_view name) {
  if (name.ends_with(".part") || name.ends_with(".ytdl")) return true;
  if (name.find(".part-Frag") != std::string_view::npos) return true;
  // A conversion writes "name.temp.ext" and renames it when it is complete.
  const auto lastDot = name.rfind('.');
  return lastDot != std::string_view::npos && lastDot > 0 &&
         name.substr(0, lastDot).ends_with(".temp");
}

std::vector<std::string> finishedFiles(const platform::HeldFolder& folder,
                                       const std::vector<std::string>& named,
                                       std::string_view skip) {
  auto entries = folder.entries();
  if (!entries) return {};
  std::vector<std::pair<int, std::string>> found;  // (position in named, name)
  for (const auto& entry : *entries) {
    if (entry.isDirectory || entry.isLink || entry.name == skip || isUnfinishedName(entry.name)) {
      continue;
    }
    found.emplace_back(namedAt(pathnames::join(folder.path(), entry.name), named), entry.name);
  }
  std::ranges::sort(found);
  std::vector<std::string> names;
  for (auto& [at, name] : found) names.push_back(std::move(name));
  return names;
}

namespace {

// Moves the entry name of from into to under its own name, or under the
// first numbered name that is free. The name it got.
Result<std::string> moveIntoHeldFolder(const platform::HeldFolder& from, const std::string& name,
                                       const platform::HeldFolder& to) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string target = numberedName(name, n);
    auto moved = from.moveNoReplace(name, to, target);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return target;
  }
  return fail("no free name for " + name + " in " + to.path());
}

// The recovered-files folder inside the output folder, made when missing;
// nothing when it is a link or another user's.
std::optional<platform::HeldFolder> recoveredFolderIn(const platform::HeldFolder& output) {
  auto made = output.makeSubfolder(std::string(kRecoveredFolderName));
  if (!made || !made->ownedByUser()) return std::nullopt;
  return std::move(*made);
}

}  // namespace

SavedFiles saveFinishedFiles(const platform::HeldFolder& workFolder,
                             const std::string& outputFolder, const std::vector<std::string>& named,
                             std::string_view skip) {
  SavedFiles saved;
  bool stayed = false;
  // The folder the user chose, which may be a link of theirs; the files go
  // into the folder it was when opened, by name, never along a path that
  // someone could have changed meanwhile.
  auto output = platform::HeldFolder::openFollowing(outputFolder);
  std::optional<platform::HeldFolder> recovered;
  // The last file the tool named is moved last, so it ends up as the file.
  for (const std::string& name : finishedFiles(workFolder, named, skip)) {
    auto placed = output ? moveIntoHeldFolder(workFolder, name, *output)
                         : Result<std::string>(std::unexpected(output.error()));
    if (placed) {
      saved.file = pathnames::join(outputFolder, *placed);
      continue;
    }
    if (!saved.failure) saved.failure = placed.error().message;
    if (output && !recovered) recovered = recoveredFolderIn(*output);
    if (!recovered || !moveIntoHeldFolder(workFolder, name, *recovered)) stayed = true;
  }
  if (saved.failure) {
    saved.keptIn = stayed ? workFolder.path() : recoveredFolder(outputFolder);
  }
  // A path the tool wrote somewhere else than the work folder is its own.
  if (saved.file.empty() && !named.empty() &&
      !core::samePath(pathnames::parent(named.back()), workFolder.path())) {
    saved.file = named.back();
  }
  return saved;
}

bool recoverFinishedFiles(const platform::HeldFolder& workFolder,
                          const platform::HeldFolder& outputFolder, std::string_view skip) {
  std::optional<platform::HeldFolder> recovered;
  bool all = true;
  for (const std::string& name : finishedFiles(workFolder, {}, skip)) {
    if (!recovered) recovered = recoveredFolderIn(outputFolder);
    if (!recovered || !moveIntoHeldFolder(workFolder, name, *recovered)) all = false;
  }
  return all;
}

}  // namespace orl::jobs
