#pragma once
// Building Windows command lines, as a pure function so it is tested on
// every host.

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

}  // namespace orl::platform
