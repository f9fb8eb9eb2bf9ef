/*
 * Writes shell launchers for the ffmpeg and ffprobe found on PATH, stopping at the first that is
 * missing, lies in the bin folder or cannot be written.
 */
#include "setup/system_ffmpeg.h"

#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"

namespace orl::setup {

namespace pn = orl::pathnames;

std::string launcherScript(std::string_view target) {
  std::string quoted = "'";
  for (char c : target) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens it: /opt/it's becomes '/opt/it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  // exec replaces the shell, so the caller gets the target's own exit status.
  return "#!/bin/sh\nexec " + quoted + " \"$@\"\n";
}

Result<void> stageSystemFFmpeg(const std::string& stagingDir, const std::string& binDir) {
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const std::string found = platform::findOnPath(name);
    // A launcher must never start itself.
    if (found.empty() || core::samePath(pn::parent(found), binDir)) {
      return fail(std::string(kSystemFFmpegMissing));
    }
    const std::string launcher = pn::join(stagingDir, name);
    if (auto written = platform::writeFile(launcher, launcherScript(found), 0755); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace orl::setup
