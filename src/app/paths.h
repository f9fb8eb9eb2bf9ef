#pragma once
// Where the program keeps its files, resolved once at start.

#include <string>
#include <string_view>

#include "app/run_state.h"

namespace orl::app {

// "app-" + the first four bytes of the icon's SHA-1 in lower-case hex + ".ico".
std::string iconFileName(std::string_view iconBytes);

// The application folder: "Orlinde" under the local application data folder.
std::string applicationDir(const std::string& localAppData);

// Every path of the run state from the two data folders and the embedded icon.
Paths resolvePaths(const std::string& localAppData, const std::string& roamingAppData,
                   std::string_view iconBytes);

}  // namespace orl::app
