#pragma once
// Removing the program from the computer: downloads stopped, shortcuts and
// the uninstall entry removed, the shell told, then the application folder
// shown to the user and the program ended. No file of the application
// folder and nothing in the output folder is deleted.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::setup {

inline constexpr std::string_view kUninstallAlreadyRunning = "Uninstall is already running.";
inline constexpr std::string_view kUnexpectedAppFolder =
    "The app folder has an unexpected name, so nothing was removed.";
inline constexpr std::string_view kUninstallSubkey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orlinde";

// The application folder may be handed over only when it is named exactly
// "Orlinde" and neither it nor any folder above it is a link or junction.
Result<void> checkAppFolderForUninstall(const std::string& appDir);

enum class UninstallOutcome { carriedOut, alreadyRunning, unexpectedFolder };

// Sets the uninstalling flag (once per process), checks the folder (and
// clears the flag again when it fails, having changed nothing), then stops
// the work in progress and removes the shortcuts, the uninstall entry and
// the icons from the shell's view. stopWork cancels the jobs and returns
// once they and a running setup have ended (or its time is up).
UninstallOutcome uninstall(std::atomic<bool>& uninstalling, const std::string& appDir,
                           const std::function<void()>& stopWork);

struct FarewellTimings {
  std::chrono::milliseconds beforeFileManager{600};
  std::chrono::milliseconds beforeQuit{1200};
};

// After the answer has gone out: opens the file manager at the application
// folder, then ends the program through quit. Runs on a task of its own.
void finishUninstall(const std::string& appDir, const std::function<void()>& quit,
                     FarewellTimings timings = {});

}  // namespace orl::setup
