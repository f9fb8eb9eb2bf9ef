#pragma once
// Files that say "a running program uses this": held open for as long as
// the object lives, so that a later start can tell them from the ones a
// killed run left behind and remove only those. POSIX: an flock lock on
// the file; Windows: an open handle that denies deletion to everyone else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::platform {

class HeldFile {
 public:
  HeldFile() = default;
  // Creates the file, which must not exist yet (mode 0600 where there is
  // one), and holds it.
  static Result<HeldFile> createNew(const std::string& path);
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { remove(); }

  bool valid() const { return handle_ != -1; }
  const std::string& path() const { return path_; }
  // Deletes the file and lets go of it. Others may read and write it
  // meanwhile (a tool writes into a job file), never delete it.
  void remove();
  // Lets go of the file and leaves it in place, for a later start to find
  // unheld.
  void letGo() {
    path_.clear();
    remove();
  }

 private:
  friend std::optional<HeldFile> takeOverUnheldFile(const std::string& path);
  friend class HeldFolder;
  HeldFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE
  // POSIX: the folder it was taken in, which remove deletes it from by name.
  std::intptr_t folder_ = -1;
};

// A new held file in the system temporary folder named prefix, a random
// run of characters and suffix.
Result<HeldFile> createHeldTempFile(std::string_view prefix, std::string_view suffix);

// Holds the regular file at path when no running program holds it (its
// holder ended without removing it), so the caller can remove it and what
// it stands for; nothing when it is held, not a regular file, another
// user's, or cannot be opened.
std::optional<HeldFile> takeOverUnheldFile(const std::string& path);

}  // namespace orl::platform
