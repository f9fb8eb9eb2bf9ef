#pragma once
// Linux takes FFmpeg from the system's package manager: setup stages two
// small launchers, named like the tools in the bin folder, that start the
// ffmpeg and ffprobe found on PATH. So "the tools are present" means the
// same on both targets.

#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::setup {

inline constexpr std::string_view kSystemFFmpegMissing =
    "FFmpeg is not installed on this computer. Install the Debian package \"ffmpeg\" "
    "(sudo apt install ffmpeg), then press Retry.";

// "#!/bin/sh" and an exec of target with every argument passed on; target
// is single-quoted, so no character in it reaches the shell as syntax.
std::string launcherScript(std::string_view target);

// Writes the launchers for ffmpeg and ffprobe into stagingDir under those
// names (mode 0755). Fails with kSystemFFmpegMissing when either program
// is not on PATH outside binDir.
Result<void> stageSystemFFmpeg(const std::string& stagingDir, const std::string& binDir);

}  // namespace orl::setup
