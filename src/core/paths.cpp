#include "core/paths.h"

#include "common/constants.h"
#include "common/hex.h"
#include "platform/digest.h"
#include "platform/pathnames.h"

namespace orl::core {

namespace pn = orl::pathnames;

std::string iconFileName(std::string_view iconBytes) {
  const auto digest = platform::sha1(iconBytes);
  return "app-" + toHex(std::span(digest).first(4)) + ".ico";
}

std::string applicationDir(const std::string& localAppData) {
  return pn::join(localAppData, kAppName);
}

Paths resolvePaths(const std::string& localAppData, const std::string& roamingAppData,
                   std::string_view iconBytes) {
  Paths p;
  p.localAppData = localAppData;
  p.appDir = applicationDir(localAppData);
  p.binDir = pn::join(p.appDir, "bin");
  const bool windows = pn::native() == pn::Flavour::windows;
  p.ytdlp = pn::join(p.binDir, windows ? "yt-dlp.exe" : "yt-dlp");
  p.ffmpeg = pn::join(p.binDir, windows ? "ffmpeg.exe" : "ffmpeg");
  p.ffprobe = pn::join(p.binDir, windows ? "ffprobe.exe" : "ffprobe");
  p.deno = pn::join(p.binDir, windows ? "deno.exe" : "deno");
  p.installedExe = pn::join(p.appDir, kExecutableName);
  p.iconFile = pn::join(p.appDir, iconFileName(iconBytes));
  p.setupMarker = pn::join(p.appDir, "installed.flag");
  p.agreementFile = pn::join(p.appDir, "agreement.json");
  p.outdirFile = pn::join(p.appDir, "outdir.txt");
  p.preferencesFile = pn::join(p.appDir, "settings.json");
  p.historyFile = pn::join(p.appDir, "history.jsonl");
  p.legacyOutdirFile = pn::join({roamingAppData, kAppName, "outdir.txt"});
  return p;
}

}  // namespace orl::core
