#include "setup/desktop_integration_text.h"

#include "common/case_folding.h"
#include "common/constants.h"
#include "common/hex.h"
#include "common/text.h"
#include "platform/digest.h"

namespace orl::setup {

namespace pn = orl::pathnames;

std::string powershellLiteral(std::string_view value) {
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\'') {
      out += "''";
      continue;
    }
    // PowerShell ends a single-quoted string at U+2018 to U+201B as well
    // (E2 80 98 to E2 80 9B in UTF-8): each is doubled like the ASCII one.
    if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size()) {
      const auto last = static_cast<unsigned char>(value[i + 2]);
      if (last >= 0x98 && last <= 0x9B) {
        const std::string_view mark = value.substr(i, 3);
        out += mark;
        out += mark;
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out + "'";
}

std::string shortcutScript(const ShortcutScriptValues& v) {
  const std::vector<std::string> lines = {
      "$ErrorActionPreference='Stop';",
      "$ws = New-Object -ComObject WScript.Shell;",
      "function Make($dir){",
      "  if(-not $dir -or -not (Test-Path -LiteralPath $dir)){ return }",
      "  $l = $ws.CreateShortcut([IO.Path]::Combine($dir, 'Orlinde.lnk'));",
      "  $l.TargetPath = " + powershellLiteral(v.target) + ";",
      "  $l.WorkingDirectory = " + powershellLiteral(v.workingDirectory) + ";",
      "  $l.IconLocation = " + powershellLiteral(v.icon) + ";",
      "  $l.Description = 'Download videos and MP3';",
      "  $l.Save();",
      "  Add-Content -LiteralPath " + powershellLiteral(v.log) +
          " -Encoding UTF8 -Value $l.FullName",
      "}",
      "Make ([Environment]::GetFolderPath('Desktop'));",
      "Make ([Environment]::GetFolderPath('Programs'))",
  };
  std::string script;
  for (const auto& line : lines) script += (script.empty() ? "" : "\n") + line;
  return script;
}

std::vector<RegistryValue> uninstallEntryValues(const std::string& iconPath,
                                                const std::string& appDir,
                                                const std::string& installedExe) {
  return {
      {"DisplayName", "REG_SZ", std::string(kAppName)},
      {"DisplayVersion", "REG_SZ", std::string(kVersion)},
      {"Publisher", "REG_SZ", std::string(kCompany)},
      {"DisplayIcon", "REG_SZ", iconPath},
      {"InstallLocation", "REG_SZ", appDir},
      {"UninstallString", "REG_SZ", "\"" + installedExe + "\" --uninstall"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
}

std::vector<std::string> regAddArguments(const RegistryValue& value) {
  return {"add", std::string(kUninstallKey), "/v", value.name, "/t", value.type, "/d", value.data,
          "/f"};
}

std::string rotatedIconName(std::string_view iconBytes, std::int64_t unixSeconds,
                            std::string_view extension) {
  const auto digest = platform::sha1(iconBytes);
  return "app-" + toHex(std::span(digest).first(4)) + "-" + std::to_string(unixSeconds) +
         std::string(extension);
}

std::vector<std::string> shortcutLogEntries(std::string_view logText) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= logText.size()) {
    const std::size_t end = std::min(logText.find('\n', start), logText.size());
    std::string_view line = logText.substr(start, end - start);
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (std::string trimmed = trimSpace(line); !trimmed.empty()) entries.push_back(trimmed);
    start = end + 1;
  }
  return entries;
}

bool removableShortcut(pn::Flavour flavour, const std::string& candidate,
                       const std::vector<std::string>& knownFolders,
                       const std::vector<std::string>& names, std::string_view extension) {
  const std::string up = std::string("..") + pn::separator(flavour);
  bool inside = false;
  for (const auto& folder : knownFolders) {
    std::string rel;
    if (pn::relative(flavour, pn::clean(flavour, folder), pn::clean(flavour, candidate), rel) &&
        rel != "." && rel != ".." && !pn::isAbsolute(flavour, rel) && !rel.starts_with(up)) {
      inside = true;
      break;
    }
  }
  if (!inside) return false;
  const std::string file = pn::baseName(flavour, candidate);
  for (const auto& name : names) {
    if (equalFold(file, name + std::string(extension))) return true;
  }
  return false;
}

namespace {

// A string value of a desktop entry: backslash and control characters
// escaped, and a leading space kept.
std::string entryString(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with ", `, $ and \ escaped inside the quotes, and % doubled so it is not
// taken for a field code.
std::string execArgument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + (quote ? "\"" : "");
}

// Runs the program named by $0 with the arguments that follow it.
constexpr std::string_view kExecScript = "exec \"$0\" \"$@\"";

}  // namespace

std::string desktopEntry(const DesktopEntryValues& v) {
  // GLib looks for the Exec line's program before it expands the line, so a
  // path holding "%" (written "%%") would not be found and the launcher not
  // listed. The program is "sh", which execs the path given as its $0: the
  // path is a mere argument, and no byte of it is taken for an option or an
  // assignment (as env would take a "=").
  const std::string exec =
      entryString("sh -c " + execArgument(kExecScript) + " " + execArgument(v.executable));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Orlinde\n"
         "Comment=Download videos and MP3\n"
         "Exec=" +
         exec +
         "\n"
         "Path=" +
         entryString(v.appDir) +
         "\n"
         "Icon=" +
         entryString(v.icon) +
         "\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Video;\n"
         "StartupNotify=false\n"
         "Actions=Uninstall;\n"
         "\n"
         "[Desktop Action Uninstall]\n"
         "Name=Uninstall\n"
         "Exec=" +
         exec + " --uninstall\n";
}

}  // namespace orl::setup
