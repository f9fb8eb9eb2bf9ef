#pragma once
// The mounted file systems and the account they are mounted for, which the
// folder browser offers as drives on Linux.

#include <string>
#include <vector>

namespace orl::platform {

// Mount points of the mounted file systems, in the order of the mount table
// (/proc/self/mounts). None on Windows, whose volumes are its drive letters.
std::vector<std::string> mountPoints();

// The login name of the user running the program; empty when unknown.
std::string userName();

}  // namespace orl::platform
