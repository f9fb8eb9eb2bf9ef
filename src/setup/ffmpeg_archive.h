#pragma once
// Taking ffmpeg.exe and ffprobe.exe out of the FFmpeg build archive, and
// nothing else of it.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "setup/zip_reader.h"

namespace orl::setup {

// Writes the archive's ffmpeg.exe and ffprobe.exe, found by their base name
// in any folder and letter case, into the existing destinationFolder under
// their lower-case names, each checked as a Windows x64 executable. Other
// entries are never read. A failure leaves no partly written file.
Result<void> extractFFmpegTo(const std::string& archivePath, const std::string& destinationFolder);

// An executable entry may be unpacked only when it is a regular file of at
// most 512 MiB and, counted into declaredSoFar, the executables declare at
// most 1 GiB together.
inline constexpr std::uint64_t kMaxExecutableSize = 536870912;
inline constexpr std::uint64_t kMaxExecutablesTotal = 1073741824;
Result<void> admitExecutableEntry(const ZipEntry& entry, std::uint64_t& declaredSoFar);

// The last element of a stored name, either separator, in lower case.
std::string entryBaseName(const std::string& storedName);

}  // namespace orl::setup
