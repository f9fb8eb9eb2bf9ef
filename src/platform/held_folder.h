#pragma once
// A folder opened once, without following a link, and kept open while the
// object lives. Everything done inside it goes through that open folder and
// a plain name, so a folder that other users can write to cannot send the
// work elsewhere by putting a link (or junction) in place of a name
// meanwhile. POSIX: a descriptor and the *at calls; Windows: a handle that
// denies renaming and deleting the folder to others, with the names below
// it opened as reparse points themselves, never followed.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/files.h"
#include "platform/held_file.h"

namespace orl::platform {

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() { close(); }

  // The folder at path itself; fails when it is a link (or reparse point)
  // or not a folder.
  static Result<HeldFolder> open(const std::string& path);

  // The folder path leads to, following a link at its end: for a folder the
  // user chose, which may well be a link of theirs.
  static Result<HeldFolder> openFollowing(const std::string& path);

  // The subfolder name of this one, opened the same way.
  Result<HeldFolder> openSubfolder(const std::string& name) const;

  // openSubfolder, after making the subfolder when it is missing.
  Result<HeldFolder> makeSubfolder(const std::string& name) const;

  bool valid() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

  // Whether the user this program runs as owns the folder (Windows: its
  // owner is the user or the owner the user's token gives new files).
  bool ownedByUser() const;

  // The entries, typed by themselves: a link or junction has isLink set.
  Result<std::vector<FolderEntry>> entries() const;

  // Moves the entry name into the folder to as newName, never replacing an
  // existing entry: false (and nothing moved) when newName is taken.
  Result<bool> moveNoReplace(const std::string& name, const HeldFolder& to,
                             const std::string& newName) const;

  // Removes the entry name and, for a folder, everything in it. Links are
  // removed as links, never followed; a missing entry is not an error.
  Result<void> removeEntry(const std::string& name) const;

  // Removes the entry name when it is not a folder (a link as the link
  // itself); a missing entry is not an error.
  Result<void> removeFile(const std::string& name) const;

  // Holds the regular file name when it is this user's and no running
  // program holds it (see takeOverUnheldFile); removing the held file
  // removes it from this folder, whatever its path names by then.
  std::optional<HeldFile> takeOverUnheldFile(const std::string& name) const;

  // Creates the file name, which must not exist yet, in this folder and
  // holds it, as HeldFile::createNew does.
  Result<HeldFile> createHeldFile(const std::string& name) const;

  // Lets go of the folder and removes it by its name in its parent, which
  // removes only an empty folder (or a link put in its place, as a link).
  Result<void> removeSelf();

  // Lets go of the folder without removing anything.
  void close();

 private:
  HeldFolder(std::string path, std::string name, std::intptr_t handle, std::intptr_t parent)
      : path_(std::move(path)), name_(std::move(name)), handle_(handle), parent_(parent) {}
  std::string path_;
  std::string name_;           // its name in its parent
  std::intptr_t handle_ = -1;  // descriptor or HANDLE
  std::intptr_t parent_ = -1;  // POSIX: the parent's descriptor, for removeSelf
};

// Removes the file at relative (plain names, no "..") below folder: folder
// is opened as openFollowing does, and each folder on the way below it
// without following a link, so a link or junction anywhere below folder is
// refused, never followed. A missing file is not an error.
Result<void> removeFileBelow(const std::string& folder, const std::string& relative);

}  // namespace orl::platform
