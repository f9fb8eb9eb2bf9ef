#pragma once
// A reader for the ZIP archives setup downloads, written to treat the
// archive as hostile: every size, offset and count in it is checked
// against the file and against the others before anything is read, entries
// are streamed through fixed buffers, and a checksum or size that does not
// match ends the read with an error.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/open_file.h"

namespace orl::setup {

struct ZipEntry {
  std::string name;          // as stored: either separator, any letter case
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;  // the declared uncompressed size
  std::uint64_t localHeaderOffset = 0;
  // Where the entry's data starts: past the local header with its own name
  // and extra field, whose lengths may differ from the central directory's.
  std::uint64_t dataOffset = 0;
  std::uint32_t mode = 0;  // POSIX file type and permission bits

  // A regular file: no directory, link, device, pipe, socket or other kind.
  bool isRegularFile() const;
};

class ZipArchive {
 public:
  // Opens the archive and reads its central directory. Fails with the
  // reader's own sentence when the file is not a ZIP archive this reader
  // can trust.
  static Result<ZipArchive> open(const std::string& path);

  // The entries in the order of the central directory.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Streams the entry's uncompressed bytes to sink in pieces of at most
  // 64 KiB, and at most maxBytes of them; the bytes handed over. Fails when
  // the entry yields more or fewer bytes than it declares, its checksum
  // does not match, or sink fails.
  using Sink = std::function<Result<void>(std::span<const char>)>;
  Result<std::uint64_t> read(const ZipEntry& entry, std::uint64_t maxBytes, const Sink& sink);

 private:
  ZipArchive() = default;
  platform::OpenFile file_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t directoryOffset_ = 0;  // where entry data must end
  std::vector<ZipEntry> entries_;
};

}  // namespace orl::setup
