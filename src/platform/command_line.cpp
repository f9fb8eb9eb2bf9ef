// Windows command-line quoting after the rules the Microsoft C runtime
// (and CommandLineToArgvW) use to split a command line into arguments.

#include "platform/command_line.h"

namespace orl::platform {

std::string quoteWindowsArgument(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  bool needsBackslash = false;
  bool hasSpace = false;
  for (char c : arg) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return arg;
  if (!needsBackslash) return "\"" + arg + "\"";

  std::string out;
  if (hasSpace) out.push_back('"');
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  if (hasSpace) {
    // Backslashes before the closing quote are doubled too.
    out.append(slashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    line = "\"" + program + "\"";
  } else {
    line = program;
  }
  for (const std::string& arg : args) {
    line.push_back(' ');
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace orl::platform
