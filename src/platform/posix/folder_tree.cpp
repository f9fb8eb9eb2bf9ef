// Held folders and removing folder trees on POSIX: every step is an *at call
// on an open folder, and no step follows a link.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/pathnames.h"
#include "platform/posix/system_error.h"

namespace orl::platform {
namespace {

using Op = faults::Operation;

// A descriptor that is closed unless it is handed on.
class Owned {
 public:
  explicit Owned(int fd) : fd_(fd) {}
  ~Owned() {
    if (fd_ >= 0) ::close(fd_);
  }
  Owned(Owned&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Deeper than any folder a tool makes; a deeper one is left, so a planted
// tree cannot run the walk out of descriptors or stack.
constexpr int kMaxDepth = 64;

// One name inside a folder: no separator, not "." or "..".
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

int openFolderAt(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the open folder (not "." and ".."), read through a
// descriptor of its own so the caller's stays where it is.
Result<std::vector<std::string>> namesIn(int folder, const std::string& path) {
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return posix::failErrno("open", path);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int err = errno;
    ::close(copy);
    return posix::failErrno("open", path, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return posix::failErrno("read", path, err);
  return names;
}

Result<void> removeAt(int folder, const std::string& folderPath, const std::string& name,
                      int depth);

// Removes everything inside the open folder.
Result<void> emptyFolder(int folder, const std::string& path, int depth) {
  if (depth > kMaxDepth) return fail("remove " + path + ": folders nested too deep");
  auto names = namesIn(folder, path);
  if (!names) return std::unexpected(names.error());
  Result<void> outcome;
  for (const std::string& name : *names) {
    auto removed = removeAt(folder, path, name, depth);
    if (!removed && outcome) outcome = removed;
  }
  return outcome;
}

// Removes the entry name of the open folder: a file or link by unlinking
// the name itself, a folder by opening it (never through a link), emptying
// that open folder and then removing the name.
Result<void> removeAt(int folder, const std::string& folderPath, const std::string& name,
                      int depth) {
  const std::string path = pathnames::join(folderPath, name);
  // The entry may be swapped meanwhile; a few rounds see it settle.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return posix::failErrno("stat", path);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return {};
      if (errno == EISDIR || errno == EPERM) continue;  // a folder now
      return posix::failErrno("remove", path);
    }
    Owned inner(openFolderAt(folder, name));
    if (inner.get() < 0) {
      if (errno == ENOENT) return {};
      if (errno == ELOOP || errno == ENOTDIR) continue;  // a link or file now
      return posix::failErrno("open", path);
    }
    auto emptied = emptyFolder(inner.get(), path, depth + 1);
    if (!emptied) return emptied;
    // Whatever the name is now, rmdir removes only an empty folder: never a
    // link, nor anything with files in it.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return posix::failErrno("remove", path);
    }
    return {};
  }
  return fail("remove " + path + ": it keeps changing");
}

// The parent of path, opened, and the name in it, for the *at calls.
struct ParentAndName {
  Owned parent;
  std::string parentPath;
  std::string name;
};

Result<ParentAndName> openParent(const std::string& path) {
  if (posix::holdsNul(path)) return fail("open: invalid argument");
  const std::string clean = pathnames::clean(path);
  std::string name = pathnames::baseName(clean);
  if (!isPlainName(name)) return fail("open " + path + ": not a folder entry");
  std::string parentPath = pathnames::parent(clean);
  Owned parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return posix::failErrno("open", parentPath);
  return ParentAndName{std::move(parent), std::move(parentPath), std::move(name)};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<void> removeTree(const std::string& path) {
  if (auto injected = faults::check(Op::removeTree, path)) return *injected;
  auto at = openParent(path);
  if (!at) {
    if (!pathExists(path)) return {};
    return std::unexpected(at.error());
  }
  struct stat st {};
  if (::fstatat(at->parent.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return posix::failErrno("stat", path);
  }
  if (S_ISLNK(st.st_mode)) return fail("remove " + path + ": it is a link");
  return removeAt(at->parent.get(), at->parentPath, at->name, 0);
}

void HeldFolder::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  if (parent_ != -1) ::close(static_cast<int>(parent_));
  handle_ = -1;
  parent_ = -1;
}

namespace {

int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<HeldFolder> HeldFolder::open(const std::string& path) {
  auto at = openParent(path);
  if (!at) return std::unexpected(at.error());
  HeldFolder parent(at->parentPath, "", at->parent.release(), -1);
  return parent.openSubfolder(at->name);
}

Result<HeldFolder> HeldFolder::openFollowing(const std::string& path) {
  auto at = openParent(path);
  if (!at) return std::unexpected(at.error());
  Owned folder(::openat(at->parent.get(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return posix::failErrno("open", path);
  return HeldFolder(pathnames::clean(path), at->name, folder.release(), at->parent.release());
}

Result<HeldFolder> HeldFolder::openSubfolder(const std::string& name) const {
  const std::string path = pathnames::join(path_, name);
  if (!isPlainName(name)) return fail("open " + path + ": not a folder entry");
  Owned folder(openFolderAt(fdOf(handle_), name));
  if (folder.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(path + " is a link or not a folder");
    return posix::failErrno("open", path);
  }
  Owned parent(::fcntl(fdOf(handle_), F_DUPFD_CLOEXEC, 0));
  if (parent.get() < 0) return posix::failErrno("open", path_);
  return HeldFolder(path, name, folder.release(), parent.release());
}

Result<HeldFolder> HeldFolder::makeSubfolder(const std::string& name) const {
  if (auto injected = faults::check(Op::createDirectories, pathnames::join(path_, name))) {
    return *injected;
  }
  if (!isPlainName(name)) return fail("mkdir " + pathnames::join(path_, name) + ": invalid name");
  if (::mkdirat(fdOf(handle_), name.c_str(), 0755) != 0 && errno != EEXIST) {
    return posix::failErrno("mkdir", pathnames::join(path_, name));
  }
  return openSubfolder(name);
}

bool HeldFolder::ownedByUser() const {
  struct stat st {};
  return valid() && ::fstat(fdOf(handle_), &st) == 0 && st.st_uid == ::geteuid();
}

Result<std::vector<FolderEntry>> HeldFolder::entries() const {
  auto names = namesIn(fdOf(handle_), path_);
  if (!names) return std::unexpected(names.error());
  std::vector<FolderEntry> entries;
  for (std::string& name : *names) {
    struct stat st {};
    if (::fstatat(fdOf(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::move(name), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)});
  }
  return entries;
}

Result<bool> HeldFolder::moveNoReplace(const std::string& name, const HeldFolder& to,
                                       const std::string& newName) const {
  const std::string from = pathnames::join(path_, name);
  if (auto injected = faults::check(Op::renameNoReplace, from)) return *injected;
  if (!isPlainName(name) || !isPlainName(newName)) return fail("rename: invalid argument");
  const int a = fdOf(handle_);
  const int b = fdOf(to.handle_);
  if (::renameat2(a, name.c_str(), b, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return posix::failErrno("rename", from);
  }
  // The file system cannot rename without replacing: a hard link cannot
  // replace either, and where there are no links, look first.
  if (::linkat(a, name.c_str(), b, newName.c_str(), 0) == 0) {
    (void)::unlinkat(a, name.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st {};
  if (::fstatat(b, newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(a, name.c_str(), b, newName.c_str()) != 0) return posix::failErrno("rename", from);
  return true;
}

Result<void> HeldFolder::removeEntry(const std::string& name) const {
  const std::string path = pathnames::join(path_, name);
  if (auto injected = faults::check(Op::removeTree, path)) return *injected;
  if (!isPlainName(name)) return fail("remove " + path + ": not a folder entry");
  return removeAt(fdOf(handle_), path_, name, 0);
}

Result<void> HeldFolder::removeFile(const std::string& name) const {
  const std::string path = pathnames::join(path_, name);
  if (auto injected = faults::check(Op::removeFile, path)) return *injected;
  if (!isPlainName(name)) return fail("remove " + path + ": not a folder entry");
  if (::unlinkat(fdOf(handle_), name.c_str(), 0) != 0 && errno != ENOENT) {
    return posix::failErrno("remove", path);
  }
  return {};
}

std::optional<HeldFile> HeldFolder::takeOverUnheldFile(const std::string& name) const {
  if (!valid() || !isPlainName(name)) return std::nullopt;
  const int fd = ::openat(fdOf(handle_), name.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  HeldFile held(pathnames::join(path_, name), fd);
  struct stat opened {
  }, named{};
  held.folder_ = ::fcntl(fdOf(handle_), F_DUPFD_CLOEXEC, 0);
  if (held.folder_ < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::fstatat(fdOf(handle_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(opened, named)) {
    held.path_.clear();  // someone else's, or no longer this name: leave it
    return std::nullopt;
  }
  return held;
}

Result<HeldFile> HeldFolder::createHeldFile(const std::string& name) const {
  const std::string path = pathnames::join(path_, name);
  if (auto injected = faults::check(Op::createNewFile, path)) return *injected;
  if (!isPlainName(name)) return fail("create " + path + ": not a folder entry");
  const int fd = ::openat(fdOf(handle_), name.c_str(),
                          O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return posix::failErrno("create", path);
  HeldFile held(path, fd);
  held.folder_ = ::fcntl(fdOf(handle_), F_DUPFD_CLOEXEC, 0);
  // As in HeldFile::createNew: a sweeper may have taken and deleted it
  // before the lock.
  struct stat st {};
  if (held.folder_ < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 ||
      st.st_nlink == 0) {
    held.path_.clear();
    return fail("create " + path + ": taken by another program");
  }
  return held;
}

Result<void> HeldFolder::removeSelf() {
  if (parent_ == -1) return fail("remove " + path_ + ": its parent is not held");
  const int rc = ::unlinkat(fdOf(parent_), name_.c_str(), AT_REMOVEDIR);
  const int err = errno;
  close();
  if (rc != 0 && err != ENOENT) return posix::failErrno("remove", path_, err);
  return {};
}

}  // namespace orl::platform
