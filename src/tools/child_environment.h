#pragma once
// The environment every tool is started with (yt-dlp and what it runs, the
// version runs).

#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/pathnames.h"

namespace orl::tools {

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

}  // namespace orl::tools
