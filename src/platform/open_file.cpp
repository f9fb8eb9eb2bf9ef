#include "platform/open_file.h"

// Ownership of an open file; each backend says how its handle closes.

namespace orl::platform {

OpenFile::OpenFile(OpenFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (isOpen()) closeHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (isOpen()) closeHandle(handle_);
}

}  // namespace orl::platform
