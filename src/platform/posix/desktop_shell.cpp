// Linux desktops read launcher folders on their own and keep no registry.

#include "platform/desktop_shell.h"

namespace orl::platform {

void notifyShellAssociationsChanged() {}

void regDeleteTree(const std::string&) {}

}  // namespace orl::platform
