// Mounted file systems from the kernel's mount table.

#include "platform/volumes.h"

#include <cstdio>
#include <cstdlib>

#include <mntent.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/posix/system_error.h"

namespace orl::platform {

std::vector<std::string> mountPoints() {
  std::vector<std::string> points;
  std::FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (!table) return points;
  mntent entry{};
  char buffer[8192];
  // getmntent_r undoes the octal escapes ("\040" for a space) of the table.
  while (::getmntent_r(table, &entry, buffer, sizeof buffer)) {
    if (entry.mnt_dir) points.emplace_back(entry.mnt_dir);
  }
  ::endmntent(table);
  return points;
}

Result<std::uint64_t> freeSpace(const std::string& path) {
  if (posix::holdsNul(path)) return fail("statvfs: invalid argument");
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return posix::failErrno("statvfs", path);
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::string userName() {
  char buffer[16384];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name) {
    return found->pw_name;
  }
  const char* fromEnvironment = std::getenv("USER");
  return fromEnvironment ? fromEnvironment : "";
}

}  // namespace orl::platform
