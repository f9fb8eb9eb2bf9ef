#include "setup/tool_archive.h"

#include <algorithm>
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
                                  const std::string& folder, const ToolArchiveLayout& layout) {
  auto file = platform::createUniqueFile(folder, ".orl-unpack-", ".part", 0755);
  if (!file) return std::unexpected(file.error());
  const std::string path = file->path();

  // One byte over the limit shows an entry that grew past it.
  auto copied = archive.read(entry, layout.maxProgramSize + 1,
                             [&](std::span<const char> piece) { return file->writeAll(piece); });
  auto closed = file->close();
  Result<void> outcome;
  if (!copied) {
    outcome = std::unexpected(copied.error());
  } else if (!closed) {
    outcome = closed;
  } else if (*copied > layout.maxProgramSize) {
    outcome = fail("executable exceeds size limit");
  } else {
    outcome = layout.check(path);
  }
  if (!outcome) {
    (void)platform::removeFile(path);
    return std::unexpected(outcome.error());
  }
  return path;
}

}  // namespace

const ToolArchiveLayout& ffmpegArchive() {
  static const ToolArchiveLayout layout{
      .programs = {"ffmpeg.exe", "ffprobe.exe"},
      .maxProgramSize = 536870912,
      // The archive is the Windows build, whichever system unpacks it.
      .check = validatePE,
      .unsafeEntry = "unsafe or oversized executable in FFmpeg archive",
      .missingProgram = "the FFmpeg archive must contain both ffmpeg.exe and ffprobe.exe",
  };
  return layout;
}

const ToolArchiveLayout& denoArchive() {
  static const ToolArchiveLayout layout{
      .programs = {pathnames::native() == pathnames::Flavour::windows ? "deno.exe" : "deno"},
      .maxProgramSize = 268435456,
      .check = validateNativeExecutable,
      .unsafeEntry = "unsafe or oversized executable in the deno archive",
      .missingProgram = pathnames::native() == pathnames::Flavour::windows
                            ? "the deno archive must contain deno.exe exactly once"
                            : "the deno archive must contain deno exactly once",
  };
  return layout;
}

std::string entryBaseName(const std::string& storedName) {
  std::string_view name = storedName;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return asciiLowerCase(name);
}

Result<void> admitExecutableEntry(const ZipEntry& entry, std::uint64_t& declaredSoFar,
                                  const ToolArchiveLayout& layout) {
  // Both limits hold on the declared sizes; the reader holds each entry to its own.
  declaredSoFar += entry.size;
  if (!entry.isRegularFile() || entry.size > layout.maxProgramSize ||
      declaredSoFar > kMaxExecutablesTotal) {
    return fail(std::string(layout.unsafeEntry));
  }
  return {};
}

Result<void> extractTool(const std::string& archivePath, const std::string& destinationFolder,
                         const ToolArchiveLayout& layout) {
  auto archive = ZipArchive::open(archivePath);
  if (!archive) return std::unexpected(archive.error());

  std::size_t count = 0;
  std::set<std::string> taken;
  std::uint64_t declared = 0;
  for (const ZipEntry& entry : archive->entries()) {
    const std::string name = entryBaseName(entry.name);
    if (std::ranges::find(layout.programs, name) == layout.programs.end()) continue;
    if (auto admitted = admitExecutableEntry(entry, declared, layout); !admitted) return admitted;
    auto unpacked = unpackChecked(*archive, entry, destinationFolder, layout);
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
  // A program there twice may stand for another that is missing, and
  // which copy is meant is anyone's guess.
  if (count != layout.programs.size() || taken.size() != layout.programs.size()) {
    return fail(std::string(layout.missingProgram));
  }
  return {};
}

}  // namespace orl::setup
