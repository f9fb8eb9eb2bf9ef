// The replacing moves on POSIX: links and renames within one file system.

#include "platform/file_swap.h"

#include <cerrno>
#include <cstdio>  // renameat2

#include <fcntl.h>
#include <unistd.h>

#include "platform/pathnames.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_error.h"

namespace orl::platform {
namespace {

std::unexpected<Error> reason(int err) { return fail(posix::errnoReason(err)); }

// The new names reach the disk with their folder. A failure here leaves
// the move done, which is what the caller must go on from.
void syncFolderOf(const std::string& path) {
  posix::FileDescriptor folder(
      ::open(pathnames::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
}

}  // namespace

Result<void> swapKeepingBackup(const std::string& source, const std::string& target,
                               const std::string& backup) {
  if (posix::holdsNul(source) || posix::holdsNul(target) || posix::holdsNul(backup)) {
    return reason(EINVAL);
  }
  // link() never replaces, so an existing backup is never lost.
  if (::link(target.c_str(), backup.c_str()) != 0) return reason(errno);
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(backup.c_str());
    return reason(err);
  }
  syncFolderOf(target);
  return {};
}

Result<void> moveWriteThrough(const std::string& source, const std::string& target) {
  if (posix::holdsNul(source) || posix::holdsNul(target)) return reason(EINVAL);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return reason(err);
    // A file system without that rename: a link cannot replace either.
    if (::link(source.c_str(), target.c_str()) != 0) return reason(errno);
    (void)::unlink(source.c_str());
  }
  syncFolderOf(target);
  return {};
}

}  // namespace orl::platform
