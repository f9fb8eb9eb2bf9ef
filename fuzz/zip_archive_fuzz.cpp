// The ZIP reader and the FFmpeg unpacking on hostile archives: whatever the
// bytes, reading ends with a value or an error (never a crash, a hang or an
// allocation out of proportion, which libFuzzer's limits catch), and
// unpacking writes nothing into its folder but ffmpeg.exe and ffprobe.exe.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz_files.h"
#include "platform/files.h"
#include "setup/tool_archive.h"
#include "setup/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orl;
  static const std::string folder = fuzz::scratchFolder();
  static const std::string out = folder + "/out";
  const std::string archivePath = fuzz::writeInput(folder + "/input.zip", data, size);

  if (auto archive = setup::ZipArchive::open(archivePath)) {
    for (const auto& entry : archive->entries()) {
      (void)archive->read(entry, 1 << 20, [](std::span<const char>) -> Result<void> { return {}; });
    }
  }

  (void)platform::createDirectories(out);
  (void)setup::extractFFmpegTo(archivePath, out);
  for (const auto& name : platform::folderEntries(out)) {
    if (name != "ffmpeg.exe" && name != "ffprobe.exe") std::abort();  // written what it must not
    (void)platform::removeFile(out + "/" + name);
  }
  for (const auto& name : platform::folderEntries(folder)) {
    if (name != "out" && name != "input.zip") std::abort();  // something outside the destination
  }
  return 0;
}
