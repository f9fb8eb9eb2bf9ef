#include "setup/desktop_integration.h"

#include "common/text.h"
#include "platform/desktop_shell.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/desktop_integration_text.h"
#include "setup/hidden_command.h"
#include "setup/shortcut_removal.h"

namespace orl::setup {

namespace pn = orl::pathnames;

namespace {

bool onWindows() { return pn::native() == pn::Flavour::windows; }

std::string_view iconExtension() { return onWindows() ? ".ico" : ".png"; }

Result<void> createWindowsShortcuts(const core::Paths& paths, const std::string& iconPath) {
  const std::string script = shortcutScript({.target = paths.installedExe,
                                             .workingDirectory = paths.appDir,
                                             .icon = iconPath,
                                             .log = shortcutLogPath(paths.appDir)});
  const auto run = runHiddenCommand("powershell", {"-NoProfile", "-Command", script});
  if (run.exitCode && *run.exitCode == 0) return {};
  return fail(runErrorText(run) + ": " + trimSpace(run.output));
}

// "The menu entry could not be saved in <folder> (<reason>)." The reason is
// the system's, without the operation and the temporary file it names.
std::string launcherNotSavedText(bool isApplications, const std::string& folder,
                                 const std::string& error) {
  const auto colon = error.rfind(": ");
  const std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
  return std::string(isApplications ? "The menu entry" : "The desktop launcher") +
         " could not be saved in " + folder + " (" + reason + ").";
}

// The launcher goes to the desktop folder when there is one, and to the
// applications folder, which is made when missing: that folder is the menu.
Result<void> createLinuxLaunchers(const core::Paths& paths, const std::string& iconPath) {
  const auto folders = platform::shortcutFolders();
  const std::string entry =
      desktopEntry({.executable = paths.installedExe, .appDir = paths.appDir, .icon = iconPath});
  const std::string name = std::string(kShortcutName) + std::string(platform::shortcutExtension());
  std::string log;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const bool isApplications = i + 1 == folders.size();
    if (isApplications) {
      (void)platform::createDirectories(folders[i]);
    } else if (!platform::isDirectory(folders[i])) {
      continue;
    }
    const std::string launcher = pn::join(folders[i], name);
    // Executable, as desktops ask of a launcher they start from the desktop.
    if (auto written = platform::writeFileReplacing(launcher, entry, 0755); !written) {
      return fail(launcherNotSavedText(isApplications, folders[i], written.error().message));
    }
    log += launcher + "\n";
    (void)platform::writeFile(shortcutLogPath(paths.appDir), log);
  }
  return {};
}

}  // namespace

std::string CurrentIcon::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void CurrentIcon::set(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::string shortcutLogPath(const std::string& appDir) { return pn::join(appDir, "shortcuts.txt"); }

void writeFreshIcon(CurrentIcon& current, const std::string& appDir, const DesktopIcon& icon,
                    std::int64_t unixSeconds) {
  const std::string path =
      pn::join(appDir, rotatedIconName(icon.ico, unixSeconds, iconExtension()));
  current.set(path);
  (void)platform::writeFile(path, onWindows() ? icon.ico : icon.png, 0644);
}

void removeOlderIcons(const CurrentIcon& current, const std::string& appDir) {
  const std::string keep = current.path();
  for (const auto& name : platform::folderEntries(appDir)) {
    if (!name.starts_with("app") || !name.ends_with(iconExtension())) continue;
    if (const std::string path = pn::join(appDir, name); path != keep) {
      (void)platform::removeFile(path);
    }
  }
}

Result<void> createShortcuts(const core::Paths& paths, const std::string& iconPath) {
  removeShortcutsNamed(shortcutLogPath(paths.appDir), {std::string(kLegacyShortcutName)});
  (void)platform::removeFile(shortcutLogPath(paths.appDir));
  return onWindows() ? createWindowsShortcuts(paths, iconPath)
                     : createLinuxLaunchers(paths, iconPath);
}

void regAdd(const std::string& name, const std::string& type, const std::string& data) {
  (void)runHiddenCommand("reg", regAddArguments({name, type, data}));
}

void registerUninstall(const core::Paths& paths, const std::string& iconPath) {
  if (!onWindows()) return;
  for (const auto& v : uninstallEntryValues(iconPath, paths.appDir, paths.installedExe)) {
    regAdd(v.name, v.type, v.data);
  }
}

void refreshIcons() {
  if (!onWindows()) {
    const auto folders = platform::shortcutFolders();
    const std::string tool = platform::findOnPath("update-desktop-database");
    if (!tool.empty() && !folders.empty()) (void)runHiddenCommand(tool, {folders.back()});
    return;
  }
  platform::notifyShellAssociationsChanged();
  (void)runHiddenCommand("ie4uinit.exe", {"-show"});
  platform::notifyShellAssociationsChanged();
}

}  // namespace orl::setup
