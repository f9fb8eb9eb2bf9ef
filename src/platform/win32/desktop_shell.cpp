// Shell notification and the uninstall entry's registry key on Windows.

#include "platform/desktop_shell.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/utf16.h"

namespace orl::platform {

void notifyShellAssociationsChanged() {
  ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
}

void regDeleteTree(const std::string& subkey) {
  // An empty subkey would name HKEY_CURRENT_USER itself and empty it.
  const auto wide = win32::toWide(subkey);
  if (!wide || wide->empty()) return;
  (void)::RegDeleteTreeW(HKEY_CURRENT_USER, wide->c_str());
}

}  // namespace orl::platform
