#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/posix/system_error.h"

namespace orl::platform {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<HeldFile> HeldFile::createNew(const std::string& path) {
  if (auto injected = faults::check(faults::Operation::createNewFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("create: invalid argument");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return posix::failErrno("create", path);
  HeldFile held(path, fd);
  // A start sweeping leftovers may have taken the new file before our lock
  // and deleted it; then the lock holds nothing and this name is lost.
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    held.path_.clear();  // not ours to delete any more
    return fail("create " + path + ": taken by another program");
  }
  return held;
}

void HeldFile::remove() {
  // Deleted while still locked, so a sweeper that waited on the lock finds
  // the name gone. One taken inside a held folder goes from that folder.
  if (folder_ != -1) {
    if (!path_.empty()) {
      ::unlinkat(static_cast<int>(folder_), pathnames::baseName(path_).c_str(), 0);
    }
    ::close(static_cast<int>(folder_));
  } else if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  path_.clear();
  handle_ = -1;
  folder_ = -1;
}

std::optional<HeldFile> takeOverUnheldFile(const std::string& path) {
  if (posix::holdsNul(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  HeldFile held(path, fd);
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !sameFile(opened, named)) {
    held.path_.clear();  // someone else's, or no longer this name: leave it
    return std::nullopt;
  }
  return held;
}

}  // namespace orl::platform
