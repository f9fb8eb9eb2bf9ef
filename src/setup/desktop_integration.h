#pragma once
// Making the program look installed and removing that again: the icon file,
// the Desktop and Start Menu shortcuts (Linux: the launchers in the desktop
// and applications folders), the per-user uninstall entry and the shell's
// icon refresh. Setup calls them after the tools are in place, the
// uninstall when it removes the program.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/paths.h"

namespace orl::setup {

// The icon built into the program: the ICO names the file and is what
// Windows shows; Linux launchers show the PNG.
struct DesktopIcon {
  std::string_view ico;
  std::string_view png;
};

// The icon file the shortcuts and the uninstall entry name. Starts with the
// value the paths were resolved with; every setup run writes a fresh one.
class CurrentIcon {
 public:
  CurrentIcon() = default;
  explicit CurrentIcon(std::string startPath) : path_(std::move(startPath)) {}
  std::string path() const;
  void set(std::string path);

 private:
  mutable std::mutex mutex_;
  std::string path_;
};

// shortcuts.txt in the application folder: each shortcut made, one per line.
std::string shortcutLogPath(const std::string& appDir);

// The shortcut names the uninstall removes, without extension.
inline constexpr std::string_view kShortcutName = "Orlinde";
inline constexpr std::string_view kLegacyShortcutName = "Orlinde Downloader";

// Writes the icon as "app-<hash>-<unixSeconds>.ico" (".png" on Linux) into
// the application folder and makes it the current icon, whether or not the
// write succeeds.
void writeFreshIcon(CurrentIcon& current, const std::string& appDir, const DesktopIcon& icon,
                    std::int64_t unixSeconds);
// Deletes every other "app*.ico" (".png") in the application folder.
// Errors are ignored.
void removeOlderIcons(const CurrentIcon& current, const std::string& appDir);

// Removes the legacy shortcuts, then saves "Orlinde" shortcuts to the
// installed executable on the Desktop and in the Start Menu (PowerShell),
// or Orlinde.desktop launchers in the desktop and applications folders,
// and logs each. An error names the exit status and the command's output.
Result<void> createShortcuts(const core::Paths& paths, const std::string& iconPath);

// One value of the uninstall entry through reg.exe; the outcome is ignored.
void regAdd(const std::string& name, const std::string& type, const std::string& data);
// The eight values of the uninstall entry. Linux needs none: the launcher's
// Uninstall action is its entry.
void registerUninstall(const core::Paths& paths, const std::string& iconPath);

// Asks the shell to pick up changed icons and launchers (SHChangeNotify and
// ie4uinit; update-desktop-database on the applications folder).
void refreshIcons();

}  // namespace orl::setup
