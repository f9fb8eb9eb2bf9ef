#pragma once
// The process environment and the user's well-known folders.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orl::platform {

// The value of an environment variable; empty when it is unset.
std::string getEnv(std::string_view name);

// Sets a variable of this process; an empty value removes it. Tests use it
// to point the well-known folders somewhere else.
Result<void> setEnv(const std::string& name, const std::string& value);

// This process's environment as NAME=value entries, in the order the
// operating system keeps them.
std::vector<std::string> environmentList();

// Keeps one entry per name: the last one given, at the place of the first.
// Windows compares names ignoring letter case, POSIX exactly. A leading "="
// belongs to the name (Windows keeps "=C:=C:\dir" entries).
std::vector<std::string> collapseEnvironment(const std::vector<std::string>& entries,
                                             bool ignoreCase);

// The user's home folder; empty when it cannot be found.
std::string homeDir();

// The system temporary folder for the current user (GetTempPathW;
// TMPDIR, else /tmp), without a trailing separator.
std::string tempDir();

// Where the browser profile folder lives: the per-user temporary folder
// (GetTempPathW) on Windows; on Linux, where /tmp is shared by every user,
// XDG_RUNTIME_DIR when it is an existing folder of the user's own, else
// XDG_CACHE_HOME, else ~/.cache (a variable counts only when it holds an
// absolute path). Empty when none can be found.
std::string browserProfileBaseDir();

// Local application data: LOCALAPPDATA, else home\AppData\Local
// (XDG_DATA_HOME, else ~/.local/share).
std::string localAppDataDir();

// Roaming application data: APPDATA, else the local application data folder
// (XDG_CONFIG_HOME, else ~/.config).
std::string roamingAppDataDir();

// Default download folder: USERPROFILE\Downloads, else home\Downloads
// (the configured XDG download folder, else ~/Downloads).
std::string downloadsDir();

// The folders the program's launchers go into, the ones a shortcut may be
// removed from: USERPROFILE\Desktop, OneDrive\Desktop and the Start Menu's
// Programs under APPDATA, each when its variable is set (the desktop folder
// of user-dirs.dirs, else ~/Desktop, then the applications folder under the
// data folder, always last).
std::vector<std::string> shortcutFolders();
// ".lnk" (".desktop").
std::string_view shortcutExtension();

// The command-line arguments after the program name, as UTF-8 (on Windows
// read from the UTF-16 command line, not the ANSI argv).
std::vector<std::string> commandLineArguments(int argc, char** argv);

Result<std::string> currentDir();
Result<void> changeDir(const std::string& path);

// Absolute and clean: relative paths are joined to the working directory.
Result<std::string> absolutePath(const std::string& path);

// The path with every link among its existing folders replaced by where it
// leads (POSIX: realpath of the longest part that exists, the rest joined
// back), so a home reached through a link (/home -> /var/home) counts as
// the folder it is. Unchanged on Windows, where a junction above the
// application folder is refused instead; unchanged when nothing of it can
// be resolved.
std::string withLinksResolved(const std::string& path);

}  // namespace orl::platform
