// Windows command-line quoting after the rules the Microsoft C runtime
// (and CommandLineToArgvW) use to split a command line into arguments, and
// the command lines that show files and folders on the desktop.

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

std::string selectInFolderCommandLine(const std::string& file) {
  return "explorer.exe /select,\"" + file + "\"";
}

std::optional<std::string> explorerCommandLine(const std::vector<std::string>& args) {
  std::string line = "explorer.exe";
  for (const auto& arg : args) {
    if (arg.find('"') != std::string::npos) return std::nullopt;
    line += " \"" + arg + "\"";
  }
  return line;
}

std::string fileAddress(const std::string& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xf]};
    }
  }
  return out;
}

std::vector<std::string> showItemsArguments(const std::string& file) {
  return {"--session",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "--print-reply",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + fileAddress(file),
          "string:"};
}

}  // namespace orl::platform
