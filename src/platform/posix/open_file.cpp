// Streaming file access on POSIX.

#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/posix/system_error.h"

namespace orl::platform {

namespace {
// Opens files as raw descriptors and does blocking reads, writes, truncation and flushing on them,
// turning failed system calls into error results. The three open functions hand a new descriptor
// to an OpenFile, which keeps it as an integer handle beside the path used in error messages.
// Reads and writes retry when a signal interrupts them. Sequential calls share the descriptor's
// file position, while readAt leaves it alone.
int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

Result<OpenFile> OpenFile::openForReading(const std::string& path) {
  // c_str() would end at an embedded NUL, so open would act on a shorter path than the one given.
  if (posix::holdsNul(path)) return fail("open: invalid argument");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::failErrno("open", path);
  return OpenFile(path, fd);
}

Result<OpenFile> OpenFile::createNew(const std::string& path, unsigned mode) {
  if (auto injected = faults::check(faults::Operation::createNewFile, path)) return *injected;
  if (posix::holdsNul(path)) return fail("create: invalid argument");
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return posix::failErrno("create", path);
  return OpenFile(path, fd);
}

Result<OpenFile> OpenFile::openForAppending(const std::string& path, unsigned mode) {
  if (posix::holdsNul(path)) return fail("open: invalid argument");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return posix::failErrno("open", path);
  OpenFile file(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return posix::failErrno("stat", path);
  // O_NOFOLLOW refuses a link only as the last path component, and devices still open, hence this
  // check on the descriptor itself.
  if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a plain file");
  // A file made before with a looser mode gets the one asked for.
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return posix::failErrno("chmod", path);
  }
  return file;
}

void OpenFile::closeHandle(std::intptr_t handle) { ::close(fdOf(handle)); }

Result<std::uint64_t> OpenFile::size() const {
  struct stat st {};
  if (::fstat(fdOf(handle_), &st) != 0) return posix::failErrno("stat", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

// May return fewer bytes than asked for; for a non-empty span, 0 means end of file.
Result<std::size_t> OpenFile::read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fdOf(handle_), into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return posix::failErrno("read", path_);
  }
}

Result<std::size_t> OpenFile::readAt(std::uint64_t offset, std::span<char> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fdOf(handle_), into.data() + done, into.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::failErrno("read", path_);
    }
    // End of file gives a short count, not an error: 20 bytes asked at offset 90 of a 100-byte
    // file return 10.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> OpenFile::writeAll(std::span<const char> data) {
  if (auto injected = faults::check(faults::Operation::writeOpenFile, path_)) return *injected;
  while (!data.empty()) {
    const ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::failErrno("write", path_);
    }
    // A write may take only part of the data, so the rest goes round again; after an error,
    // earlier parts stay written.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OpenFile::sync() {
  if (::fsync(fdOf(handle_)) != 0) return posix::failErrno("sync", path_);
  return {};
}

Result<void> OpenFile::truncate(std::uint64_t size) {
  for (;;) {
    if (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return posix::failErrno("truncate", path_);
  }
}

Result<void> OpenFile::close() {
  if (!isOpen()) return {};
  const int rc = ::close(fdOf(handle_));
  // Cleared even when close fails, since the kernel may already have given the number to another
  // open.
  handle_ = -1;
  // The descriptor is gone whatever close reports, EINTR included.
  if (rc != 0 && errno != EINTR) return posix::failErrno("close", path_);
  return {};
}

}  // namespace orl::platform
