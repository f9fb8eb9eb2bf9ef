#pragma once
// Taking the programs a tool's release archive is fetched for out of it,
// and nothing else of it: ffmpeg.exe and ffprobe.exe from the FFmpeg build,
// deno (deno.exe on Windows) from the JavaScript runtime's release.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "setup/zip_reader.h"

namespace orl::setup {

// What one release archive must hold and how its programs are checked.
struct ToolArchiveLayout {
  // The programs' lower-case base names; each must be in the archive
  // exactly once, in any folder and letter case.
  std::vector<std::string> programs;
  // Each program's declared size is at most this, and all of them together
  // at most kMaxExecutablesTotal.
  std::uint64_t maxProgramSize = 0;
  // The executable check each unpacked program must pass.
  Result<void> (*check)(const std::string& path) = nullptr;
  std::string_view unsafeEntry;     // an entry that is no file or is too large
  std::string_view missingProgram;  // a program missing or there twice
};

inline constexpr std::uint64_t kMaxExecutablesTotal = 1073741824;

// The FFmpeg essentials build: two Windows x64 programs of at most 512 MiB.
const ToolArchiveLayout& ffmpegArchive();
// The deno release for this system: one program of at most 256 MiB (the
// real one is about 130 MB), checked as an executable of this system.
const ToolArchiveLayout& denoArchive();

// Writes the layout's programs from the archive into the existing
// destinationFolder under their lower-case names, each checked, with mode
// 0755 where modes count. Other entries are never read. A failure leaves no
// partly written file.
Result<void> extractTool(const std::string& archivePath, const std::string& destinationFolder,
                         const ToolArchiveLayout& layout);

inline Result<void> extractFFmpegTo(const std::string& archivePath,
                                    const std::string& destinationFolder) {
  return extractTool(archivePath, destinationFolder, ffmpegArchive());
}

// An entry of the layout may be unpacked only when it is a regular file
// within the layout's size limit and, counted into declaredSoFar, the
// programs declare at most kMaxExecutablesTotal together.
Result<void> admitExecutableEntry(const ZipEntry& entry, std::uint64_t& declaredSoFar,
                                  const ToolArchiveLayout& layout);

// The last element of a stored name, either separator, in lower case.
std::string entryBaseName(const std::string& storedName);

}  // namespace orl::setup
