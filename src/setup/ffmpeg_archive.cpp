#include "setup/ffmpeg_archive.h"

#include <set>

#include "common/text.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"
#include "setup/executable_check.h"

namespace orl::setup {
namespace {

// Copies entry into a new temporary file in folder and checks it; the
// temporary file's path, or the error with the file gone.
Result<std::string> unpackChecked(ZipArchive& archive, const ZipEntry& entry,
                                  const std::string& folder) {
  auto file = platform::createUniqueFile(folder, ".orl-ffmpeg-", ".exe.part");
  if (!file) return std::unexpected(file.error());
  const std::string path = file->path();

  // One byte over the limit shows an entry that grew past it.
  auto copied = archive.read(entry, kMaxExecutableSize + 1,
                             [&](std::span<const char> piece) { return file->writeAll(piece); });
  auto closed = file->close();
  Result<void> outcome;
  if (!copied) {
    outcome = std::unexpected(copied.error());
  } else if (!closed) {
    outcome = closed;
  } else if (*copied > kMaxExecutableSize) {
    outcome = fail("executable exceeds size limit");
  } else {
    // The archive is the Windows build, whichever system unpacks it.
    outcome = validatePE(path);
  }
  if (!outcome) {
    (void)platform::removeFile(path);
    return std::unexpected(outcome.error());
  }
  return path;
}

}  // namespace

std::string entryBaseName(const std::string& storedName) {
  std::string_view name = storedName;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return asciiLowerCase(name);
}

Result<void> admitExecutableEntry(const ZipEntry& entry, std::uint64_t& declaredSoFar) {
  // Both limits hold on the declared sizes; the reader holds each entry to its own.
  declaredSoFar += entry.size;
  if (!entry.isRegularFile() || entry.size > kMaxExecutableSize ||
      declaredSoFar > kMaxExecutablesTotal) {
    return fail("unsafe or oversized executable in FFmpeg archive");
  }
  return {};
}

Result<void> extractFFmpegTo(const std::string& archivePath, const std::string& destinationFolder) {
  auto archive = ZipArchive::open(archivePath);
  if (!archive) return std::unexpected(archive.error());

  int count = 0;
  std::set<std::string> taken;
  std::uint64_t declared = 0;
  for (const ZipEntry& entry : archive->entries()) {
    const std::string name = entryBaseName(entry.name);
    if (name != "ffmpeg.exe" && name != "ffprobe.exe") continue;
    if (auto admitted = admitExecutableEntry(entry, declared); !admitted) return admitted;
    auto unpacked = unpackChecked(*archive, entry, destinationFolder);
    if (!unpacked) return std::unexpected(unpacked.error());
    // Only the base name is used, so no stored path can reach outside.
    if (auto placed = platform::replaceFile(*unpacked, pathnames::join(destinationFolder, name));
        !placed) {
      (void)platform::removeFile(*unpacked);
      return placed;
    }
    ++count;
    taken.insert(name);
  }
  // Two entries of the same name would leave the other program missing.
  if (count != 2 || taken.size() != 2)
    return fail("the FFmpeg archive must contain both ffmpeg.exe and ffprobe.exe");
  return {};
}

}  // namespace orl::setup
