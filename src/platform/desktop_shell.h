#pragma once
// What the desktop shell is told when the program's launchers change, and
// the per-user registry key of the uninstall entry.

#include <string>

namespace orl::platform {

// Asks the shell to reload icons and file associations: SHChangeNotify with
// SHCNE_ASSOCCHANGED and SHCNF_FLUSH. Linux desktops watch their launcher
// folders themselves, so there it does nothing.
void notifyShellAssociationsChanged();

// Deletes HKEY_CURRENT_USER\<subkey> with all its values and subkeys
// (RegDeleteTreeW). Failures are ignored. Linux has no registry: the
// uninstall entry there is the launcher's own action, so nothing is done.
void regDeleteTree(const std::string& subkey);

}  // namespace orl::platform
