/*
 * Splits an uninstall in two. uninstall claims the shared uninstalling flag, checks the folder,
 * stops the work and only then removes the shortcuts and the registry entry; finishUninstall,
 * meant for after a carriedOut result, shows the folder and quits.
 */
#include "setup/uninstall.h"

#include <thread>

#include "core/managed_path.h"
#include "platform/desktop_shell.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/desktop_integration.h"
#include "setup/shortcut_removal.h"

namespace orl::setup {

namespace pn = orl::pathnames;

Result<void> checkAppFolderForUninstall(const std::string& appDir) {
  if (pn::baseName(appDir) != "Orlinde") return fail(std::string(kUnexpectedAppFolder));
  if (!core::validateManagedPath(pn::parent(appDir), appDir)) {
    return fail(std::string(kUnexpectedAppFolder));
  }
  return {};
}

UninstallOutcome uninstall(std::atomic<bool>& uninstalling, const std::string& appDir,
                           const std::function<void()>& stopWork) {
  bool expected = false;
  // The exchange is atomic, so of two calls at the same moment one turns false into true and the
  // other gets alreadyRunning without touching anything.
  if (!uninstalling.compare_exchange_strong(expected, true)) {
    return UninstallOutcome::alreadyRunning;
  }
  if (!checkAppFolderForUninstall(appDir)) {
    // Only this refusal gives the flag back, so a later call can try again; after carriedOut it
    // stays set.
    uninstalling.store(false);
    return UninstallOutcome::unexpectedFolder;
  }
  stopWork();
  removeShortcutsNamed(shortcutLogPath(appDir),
                       {std::string(kShortcutName), std::string(kLegacyShortcutName)});
  platform::regDeleteTree(std::string(kUninstallSubkey));
  refreshIcons();
  return UninstallOutcome::carriedOut;
}

void finishUninstall(const std::string& appDir, const std::function<void()>& quit,
                     FarewellTimings timings) {
  std::this_thread::sleep_for(timings.beforeFileManager);
  platform::openForUser({appDir});
  std::this_thread::sleep_for(timings.beforeQuit);
  quit();
}

}  // namespace orl::setup
