#pragma once
// The mounted file systems and the account they are mounted for, which the
// folder browser offers as drives on Linux, and the free space of a drive.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::platform {

// Mount points of the mounted file systems, in the order of the mount table
// (/proc/self/mounts). None on Windows, whose volumes are its drive letters.
std::vector<std::string> mountPoints();

// Bytes this user can still write on the file system holding path
// (statvfs's f_bavail blocks; GetDiskFreeSpaceExW's bytes available to the
// caller, which heed quotas).
Result<std::uint64_t> freeSpace(const std::string& path);

// The login name of the user running the program; empty when unknown.
std::string userName();

}  // namespace orl::platform
