#pragma once
// The texts that make the program look installed, built here and carried
// out elsewhere: the PowerShell script that makes the Windows shortcuts,
// the reg.exe commands of the uninstall entry, the rotated icon name, the
// shortcut log and which shortcuts may be deleted, and the Linux desktop
// entry.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pathnames.h"

namespace orl::setup {

// A PowerShell string literal: single quotes, each quote mark inside
// doubled, the ASCII one and the typographic ones PowerShell also takes
// for quotes (U+2018 to U+201B).
std::string powershellLiteral(std::string_view value);

struct ShortcutScriptValues {
  std::string target;            // the installed executable
  std::string workingDirectory;  // the application folder
  std::string icon;              // the current icon file
  std::string log;               // shortcuts.txt, one saved shortcut per line
};
// The script that saves Orlinde.lnk on the Desktop and in the Start Menu's
// Programs folder, skipping a folder Windows does not report, and logs each.
// Paths are taken literally: a folder named with [ ] is no wildcard.
std::string shortcutScript(const ShortcutScriptValues& values);

inline constexpr std::string_view kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orlinde";
struct RegistryValue {
  std::string name;
  std::string type;  // "REG_SZ", "REG_DWORD"
  std::string data;
};
// The eight values of the uninstall entry, in the order they are written.
std::vector<RegistryValue> uninstallEntryValues(const std::string& iconPath,
                                                const std::string& appDir,
                                                const std::string& installedExe);
// The arguments of the "reg" run that writes one value of the uninstall
// entry, replacing what is there without asking.
std::vector<std::string> regAddArguments(const RegistryValue& value);

// "app-<first 4 bytes of the icon's SHA-1 in hex>-<unix seconds>" and the
// extension (".ico"; ".png" for the Linux launchers' copy).
std::string rotatedIconName(std::string_view iconBytes, std::int64_t unixSeconds,
                            std::string_view extension = ".ico");

// The shortcut paths a log lists: a byte-order mark, white space and CR
// around each line dropped, empty lines skipped.
std::vector<std::string> shortcutLogEntries(std::string_view logText);

// Whether candidate lies inside one of the known folders and is named like
// one of names plus extension (".lnk"; letter case ignored); nothing else
// is ever deleted.
bool removableShortcut(pathnames::Flavour flavour, const std::string& candidate,
                       const std::vector<std::string>& knownFolders,
                       const std::vector<std::string>& names, std::string_view extension);

struct DesktopEntryValues {
  std::string executable;  // the installed program
  std::string appDir;      // its working folder
  std::string icon;        // the PNG icon
};
// The launcher for the applications folder and the desktop, with an
// "Uninstall" action that runs the program with --uninstall. Paths are
// quoted and escaped as the Desktop Entry Specification asks; the program
// runs through "sh -c 'exec "$0" "$@"'" so that desktops find the Exec
// line's program whatever the path holds.
std::string desktopEntry(const DesktopEntryValues& values);

}  // namespace orl::setup
