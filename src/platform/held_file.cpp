// What a held file is on every system; creating, holding and removing it
// are in the posix and win32 backends.

#include "platform/held_file.h"

#include <utility>

namespace orl::platform {

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), folder_(other.folder_) {
  other.path_.clear();
  other.handle_ = -1;
  other.folder_ = -1;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    folder_ = other.folder_;
    other.path_.clear();
    other.handle_ = -1;
    other.folder_ = -1;
  }
  return *this;
}

}  // namespace orl::platform
