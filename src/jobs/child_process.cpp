#include "jobs/child_process.h"

#include <thread>

#include "common/task.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace orl::jobs {

namespace pn = orl::pathnames;

std::vector<std::string> childEnvFor(pn::Flavour flavour, std::vector<std::string> ownEnvironment,
                                     const std::string& appDir, const std::string& binDir,
                                     const std::string& ownPath) {
  const char pathListSeparator = flavour == pn::Flavour::windows ? ';' : ':';
  // Python writes every TLS session's secrets to the file SSLKEYLOGFILE names.
  std::erase_if(ownEnvironment, [flavour](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=', 1));
    return flavour == pn::Flavour::windows ? asciiLowerCase(name) == "sslkeylogfile"
                                           : name == "SSLKEYLOGFILE";
  });
  ownEnvironment.push_back("PYTHONUTF8=1");
  ownEnvironment.push_back("PYTHONIOENCODING=utf-8");
  ownEnvironment.push_back("XDG_CACHE_HOME=" + pn::join(flavour, appDir, "cache"));
  ownEnvironment.push_back("PATH=" + binDir + pathListSeparator + ownPath);
  return ownEnvironment;
}

std::vector<std::string> childEnv(const core::Paths& paths) {
  return childEnvFor(pn::native(), platform::environmentList(), paths.appDir, paths.binDir,
                     platform::getEnv("PATH"));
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

void explorer(const std::vector<std::string>& args) {
  if (pn::native() == pn::Flavour::windows) {
    platform::StartOptions options;
    options.rawCommandLine = explorerCommandLine(args);
    if (options.rawCommandLine) (void)platform::startProcess("explorer.exe", {}, options);
  } else {
    (void)platform::startProcess("xdg-open", args);
  }
}

void showInFolder(const std::string& file) {
  if (pn::native() == pn::Flavour::windows) {
    platform::StartOptions options;
    options.rawCommandLine = selectInFolderCommandLine(file);
    (void)platform::startProcess("explorer.exe", {}, options);
    return;
  }
  // Asking the file manager over D-Bus can take a moment, and the caller
  // must not wait for it.
  const bool asked = startDetached([file] {
    platform::StartOptions hidden;
    hidden.hidden = true;
    auto ask = platform::startProcess("dbus-send", showItemsArguments(file), hidden);
    if (!ask || ask->wait() != 0) explorer({pn::parent(file)});
  });
  if (!asked) explorer({pn::parent(file)});
}

}  // namespace orl::jobs
