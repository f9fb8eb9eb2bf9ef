#pragma once
// Where the program keeps its files, resolved once at start.

#include <string>
#include <string_view>

namespace orl::core {

struct Paths {
  std::string localAppData;
  std::string appDir;
  std::string binDir;
  std::string ytdlp;  // the tools in the bin folder
  std::string ffmpeg;
  std::string ffprobe;
  std::string deno;  // the JavaScript runtime yt-dlp finds on its PATH
  std::string installedExe;
  std::string iconFile;  // replaced only by the setup run
  std::string setupMarker;
  std::string agreementFile;
  std::string outdirFile;
  std::string preferencesFile;  // the choices made in About, and when yt-dlp was last checked
  std::string historyFile;      // the finished downloads the list shows again at start
  std::string legacyOutdirFile;
};

// "app-" + the first four bytes of the icon's SHA-1 in lower-case hex + ".ico".
std::string iconFileName(std::string_view iconBytes);

// The application folder: "Orlinde" under the local application data folder.
std::string applicationDir(const std::string& localAppData);

// Every path of the run state from the two data folders and the embedded icon.
Paths resolvePaths(const std::string& localAppData, const std::string& roamingAppData,
                   std::string_view iconBytes);

}  // namespace orl::core
