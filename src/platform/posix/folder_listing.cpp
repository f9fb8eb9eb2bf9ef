// Reading a folder with the type of each entry itself, on POSIX.

#include <dirent.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/posix/system_error.h"

namespace orl::platform {

Result<std::vector<FolderEntry>> readFolder(const std::string& folder) {
  if (posix::holdsNul(folder)) return fail("open folder: invalid argument");
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return posix::failErrno("open folder", folder);
  std::vector<FolderEntry> entries;
  int err = 0;
  while (true) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      // Kept now because closedir may overwrite errno.
      err = errno;
      break;
    }
    FolderEntry entry{.name = d->d_name};
    if (entry.name == "." || entry.name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a separate lstat.
      struct stat st {};
      // An entry that cannot be examined, such as one just deleted, is left out without failing
      // the listing.
      if (::lstat(pathnames::join(folder, entry.name).c_str(), &st) != 0) continue;
      // A socket or pipe also becomes DT_REG here, which only leaves both flags false.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    entry.isDirectory = type == DT_DIR;
    entry.isLink = type == DT_LNK;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (err != 0) return posix::failErrno("read folder", folder, err);
  return entries;
}

// Follows links, so a link to a folder gives true, while readFolder marks it isLink and not
// isDirectory.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && !posix::holdsNul(path) && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace orl::platform
