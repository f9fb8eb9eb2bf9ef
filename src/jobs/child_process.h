#pragma once
// How every child the download jobs need is started: the environment of a
// yt-dlp run, and showing files and folders to the user.

#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/pathnames.h"

namespace orl::jobs {

// The program's own environment without SSLKEYLOGFILE and with four entries
// appended (later entries win): UTF-8 for Python's streams and file names,
// yt-dlp's cache inside the application folder, and the bin folder first on
// PATH.
std::vector<std::string> childEnvFor(pathnames::Flavour flavour,
                                     std::vector<std::string> ownEnvironment,
                                     const std::string& appDir, const std::string& binDir,
                                     const std::string& ownPath);

// childEnvFor this process and its paths.
std::vector<std::string> childEnv(const core::Paths& paths);

// explorer.exe /select,"<file>": shows the file selected in its folder. The
// quotes are part of the command line, which is passed on unchanged.
std::string selectInFolderCommandLine(const std::string& file);

// explorer.exe "<argument>" ...: each argument in double quotes whatever it
// holds, as Explorer splits an unquoted one at commas. Windows paths hold no
// double quote, so nothing inside is escaped; an argument that holds one
// gives no command line.
std::optional<std::string> explorerCommandLine(const std::vector<std::string>& args);

// A file: address for a local absolute path, with every byte outside the
// unreserved set and "/" percent-encoded.
std::string fileAddress(const std::string& absolutePath);

// The dbus-send arguments that ask the desktop's file manager to show the
// file selected (org.freedesktop.FileManager1.ShowItems).
std::vector<std::string> showItemsArguments(const std::string& file);

// Opens folders or files for the user (explorer.exe; xdg-open). Never waits
// and reports nothing.
void explorer(const std::vector<std::string>& args);

// Shows the file selected in its folder; where the desktop cannot select it,
// opens the folder. Never waits and reports nothing.
void showInFolder(const std::string& file);

}  // namespace orl::jobs
