#pragma once
// Files shaped like the tools the program fetches, for the benchmarks that
// fetch and unpack them, and timing what a person would run by hand.

#include <cstdint>
#include <string>

#include "common/result.h"

namespace orl::bench {

// size bytes of an incompressible pattern.
Result<void> writePattern(const std::string& path, std::uint64_t size);

// An archive laid out like the FFmpeg essentials build, about 115 MB.
Result<void> writeFFmpegLikeArchive(const std::string& path);

// An archive laid out like the JavaScript runtime's Linux release, about
// 45 MB: one program named deno that starts with program's bytes.
Result<void> writeDenoLikeArchive(const std::string& path, const std::string& program);

// Runs command through the shell with its output discarded; its time in
// milliseconds. A failing command ends the benchmark.
double timedCommand(const std::string& command);

}  // namespace orl::bench
