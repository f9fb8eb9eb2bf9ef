/*
 * Builds the environment list for child tools by filtering the list it is given and appending
 * fixed entries. childEnv feeds in this process's own values, while childEnvFor takes them all as
 * arguments and so works for either flavour.
 */
#include "tools/child_environment.h"

#include "common/text.h"
#include "platform/environment.h"

namespace orl::tools {

namespace pn = orl::pathnames;

std::vector<std::string> childEnvFor(pn::Flavour flavour, std::vector<std::string> ownEnvironment,
                                     const std::string& appDir, const std::string& binDir,
                                     const std::string& ownPath) {
  const char pathListSeparator = flavour == pn::Flavour::windows ? ';' : ':';
  // Python writes every TLS session's secrets to the file SSLKEYLOGFILE names.
  std::erase_if(ownEnvironment, [flavour](const std::string& entry) {
    // The search starts at index 1 because Windows has entries such as "=C:=C:\dir", whose names
    // begin with '='. An entry without a later '=' counts whole as the name.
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

}  // namespace orl::tools
