// Windows offers its volumes as drive letters, which the folder browser
// tests one by one; there is no mount table to read.

#include "platform/volumes.h"

#include "platform/environment.h"

namespace orl::platform {

std::vector<std::string> mountPoints() { return {}; }

std::string userName() { return getEnv("USERNAME"); }

}  // namespace orl::platform
