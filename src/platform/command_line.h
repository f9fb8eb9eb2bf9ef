#pragma once
// Building command lines, as pure functions so they are tested on every
// host: Windows command lines in general, and those that hand files and
// folders to the desktop (Explorer, the file manager over D-Bus).

#include <optional>
#include <string>
#include <vector>

namespace orl::platform {

// Quotes one argument the way the Microsoft C runtime parses it back
// (spaces, tabs and quotes force quoting; backslashes before a quote are
// doubled). An empty argument becomes "".
std::string quoteWindowsArgument(const std::string& arg);

// The program followed by every argument, each quoted as needed and joined
// with single spaces. The program name is parsed without escapes by
// Windows, so it is only put in double quotes when it holds a space or tab
// or is empty.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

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

}  // namespace orl::platform
