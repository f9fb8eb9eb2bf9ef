// File queries, folder creation and whole-file I/O on POSIX.

#include "platform/files.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_error.h"

namespace orl::platform {

namespace {

using Op = faults::Operation;
using posix::FileDescriptor;

bool isDirectoryFollowingLinks(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<FileInfo> statNoFollow(const std::string& path) {
  if (posix::holdsNul(path)) return fail("lstat: invalid argument");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return posix::failErrno("lstat", path);
  }
  FileInfo info;
  info.exists = true;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

bool isWindowsReparsePoint(const std::string&) { return false; }

bool pathExists(const std::string& path) {
  struct stat st {};
  return !posix::holdsNul(path) && ::lstat(path.c_str(), &st) == 0;
}

namespace {

// createDirectories without the fault check, so that its recursion counts
// as one call.
Result<void> makeDirectories(const std::string& path, unsigned mode) {
  if (posix::holdsNul(path)) return fail("mkdir: invalid argument");
  if (isDirectoryFollowingLinks(path)) return {};
  if (pathExists(path)) return fail("mkdir " + path + ": not a directory");
  const std::string up = pathnames::parent(path);
  if (up != path && up != ".") {
    if (auto made = makeDirectories(up, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another thread or process may have made it meanwhile.
    if (err == EEXIST && isDirectoryFollowingLinks(path)) return {};
    return posix::failErrno("mkdir", path, err);
  }
  return {};
}

}  // namespace

Result<void> createDirectories(const std::string& path, unsigned mode) {
  if (auto injected = faults::check(Op::createDirectories, path)) return *injected;
  return makeDirectories(path, mode);
}

Result<std::string> readFile(const std::string& path, std::uint64_t maxBytes) {
  if (auto injected = faults::check(Op::readFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("open: invalid argument");
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return posix::failErrno("open", path);
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::failErrno("read", path);
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::uint64_t>(n) > maxBytes) {
      return fail("read " + path + ": file exceeds size limit");
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) {
  if (auto injected = faults::check(Op::writeFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("open: invalid argument");
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return posix::failErrno("open", path);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::failErrno("write", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0) return posix::failErrno("close", path);
  return {};
}

Result<void> createNewFile(const std::string& path, unsigned mode) {
  if (auto injected = faults::check(Op::createNewFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("create: invalid argument");
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return posix::failErrno("create", path);
  if (fd.close() != 0) return posix::failErrno("close", path);
  return {};
}

Result<void> createNewDirectory(const std::string& path) {
  if (auto injected = faults::check(Op::createNewDirectory, path)) return *injected;
  if (posix::holdsNul(path)) return fail("mkdir: invalid argument");
  if (::mkdir(path.c_str(), 0700) != 0) return posix::failErrno("mkdir", path);
  return {};
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  if (auto injected = faults::check(Op::renameNoReplace, from)) return *injected;
  if (posix::holdsNul(from) || posix::holdsNul(to)) return fail("rename: invalid argument");
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return posix::failErrno("rename", from);
  }
  // The file system cannot rename without replacing: a hard link cannot
  // replace either, and where there are no links, look first.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (pathExists(to)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return posix::failErrno("rename", from);
  return true;
}

Result<void> replaceFile(const std::string& from, const std::string& to) {
  if (auto injected = faults::check(Op::replaceFile, from)) return *injected;
  if (posix::holdsNul(from) || posix::holdsNul(to)) return fail("rename: invalid argument");
  {
    // Without this a crash soon after the rename can leave an empty file
    // under the old name on some file systems.
    FileDescriptor fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return posix::failErrno("open", from);
    if (::fsync(fd.get()) != 0) return posix::failErrno("sync", from);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return posix::failErrno("rename", from);
  // The new name reaches the disk with its folder; failing that, the rename
  // has still happened.
  FileDescriptor folder(::open(pathnames::parent(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (auto injected = faults::check(Op::removeFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("remove: invalid argument");
  if (::unlink(path.c_str()) != 0) return posix::failErrno("remove", path);
  return {};
}

namespace {

// One name inside a folder: no separator, not "." or "..".
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Opens a folder for *at calls without following a link at its last step;
// ELOOP or ENOTDIR when the entry is a link or not a folder.
int openFolderNoFollow(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Result<void> makePrivateFolder(const std::string& path) {
  if (posix::holdsNul(path) || !pathnames::isAbsolute(path)) {
    return fail("mkdir " + path + ": invalid argument");
  }
  if (auto made = makeDirectories(pathnames::parent(path), 0700); !made) return made;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return posix::failErrno("mkdir", path);
  // The checks read the folder that was opened, not the name again, so a
  // link put in its place meanwhile is seen as well.
  FileDescriptor fd(openFolderNoFollow(AT_FDCWD, path));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(path + " is a link or not a folder");
    return posix::failErrno("open", path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return posix::failErrno("stat", path);
  if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return fail(path + " is open to other users");
  return {};
}

Result<void> removeFilesInSubfolder(const std::string& folder, const std::string& subfolder,
                                    const std::vector<std::string>& names) {
  if (posix::holdsNul(folder) || !isPlainName(subfolder)) return fail("remove: invalid argument");
  FileDescriptor top(openFolderNoFollow(AT_FDCWD, folder));
  if (top.get() < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR) return fail(folder + " is a link or not a folder");
    return posix::failErrno("open", folder);
  }
  const std::string subPath = pathnames::join(folder, subfolder);
  FileDescriptor sub(openFolderNoFollow(top.get(), subfolder));
  if (sub.get() < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR) return fail(subPath + " is a link or not a folder");
    return posix::failErrno("open", subPath);
  }
  Result<void> outcome;
  for (const std::string& name : names) {
    if (!isPlainName(name)) {
      outcome = fail("remove: invalid argument");
    } else if (::unlinkat(sub.get(), name.c_str(), 0) != 0 && errno != ENOENT && outcome) {
      outcome = posix::failErrno("remove", pathnames::join(subPath, name));
    }
  }
  return outcome;
}

Result<void> createSymlink(const std::string& target, const std::string& linkPath, bool) {
  if (posix::holdsNul(target) || posix::holdsNul(linkPath))
    return fail("symlink: invalid argument");
  if (::symlink(target.c_str(), linkPath.c_str()) != 0)
    return posix::failErrno("symlink", linkPath);
  return {};
}

}  // namespace orl::platform

namespace orl::platform {

bool samePathText(const std::string& a, const std::string& b) { return a == b; }

}  // namespace orl::platform
