/*
 * Reads a ZIP archive in two stages that share the open file and the offset of its central
 * directory. Opening finds the end record at the file's tail, copies the directory it points to,
 * turns each header into an entry, then takes each data offset from the local header and refuses
 * entries that overlap. Reading streams one entry through two 64 KiB buffers, copying or inflating
 * it, and compares length and CRC-32 at the end. The sink gets bytes before that comparison, so a
 * caller must discard them when the read fails.
 */
#include "setup/zip_reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include <zlib.h>

namespace orl::setup {
namespace {

// ZIP stores numbers low byte first: 0x06054b50 lies in the file as 50 4b 05 06, so compare these
// with le32 results.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kDirectoryHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
// The comment's length is a 16-bit field, which bounds how far back open has to search.
constexpr std::uint64_t kMaxComment = 65535;
constexpr std::size_t kBufferSize = 64 * 1024;

constexpr const char* kNotZip = "zip: not a valid zip file";

// POSIX file kinds, as ZIP stores them in the external attributes.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kDirectory = 0040000;

// Built byte by byte, so neither the host's byte order nor alignment matters; the caller must have
// checked that the bytes exist.
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  // The casts come before the shifts because a top byte of 0x80 or more would not fit a signed int
  // when shifted by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly into.size() bytes at offset; false when the file ends first
// or cannot be read.
bool readAt(platform::OpenFile& file, std::uint64_t offset, std::span<unsigned char> into) {
  auto got = file.readAt(offset, std::span(reinterpret_cast<char*>(into.data()), into.size()));
  return got && *got == into.size();
}

// The mode of an entry from the system that made it and its attributes:
// Unix keeps the POSIX mode in the high half; others keep DOS attributes,
// where 0x10 marks a folder. A name ending in a separator is a folder too.
std::uint32_t modeOf(std::uint16_t madeBy, std::uint32_t external, const std::string& name) {
  std::uint32_t mode = 0;
  // With madeBy 0x0314 the high byte is 3, and external 0x81a40000 gives 0100644, a regular file.
  if ((madeBy >> 8) == 3) mode = external >> 16;  // Unix
  if ((mode & kTypeMask) == 0) {
    const bool folder = (external & 0x10) != 0 || name.ends_with('/') || name.ends_with('\\');
    // A Unix mode without a file kind keeps its permission bits and gains these defaults.
    mode |= folder ? (kDirectory | 0755) : (kRegular | 0644);
  }
  // The name outranks the stored kind: "bin/" with mode 0100644 becomes 0040644, so isRegularFile
  // refuses it.
  if (name.ends_with('/') || name.ends_with('\\')) mode = (mode & ~kTypeMask) | kDirectory;
  return mode;
}

}  // namespace

bool ZipEntry::isRegularFile() const { return (mode & kTypeMask) == kRegular; }

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  ZipArchive archive;
  auto opened = platform::OpenFile::openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  archive.file_ = std::move(*opened);
  platform::OpenFile& file = archive.file_;
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  archive.fileSize_ = *size;
  if (archive.fileSize_ < kEndSize) return fail(kNotZip);

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  // A comment may hold something that looks like an end record; the real
  // one is the earliest whose comment reaches exactly to the end.
  const std::uint64_t tail = std::min(archive.fileSize_, kEndSize + kMaxComment);
  // For a 100000-byte file the tail is 65557 bytes and starts at offset 34443; a shorter file than
  // that limit is read whole.
  std::vector<unsigned char> last(tail);
  if (!readAt(file, archive.fileSize_ - tail, last)) return fail(kNotZip);
  std::optional<std::uint64_t> found;
  for (std::uint64_t at = 0; at + kEndSize <= tail; ++at) {
    if (le32(&last[at]) != kEndSignature) continue;
    // A record at 0 with a 10-byte comment fits a 32-byte tail, as 0 + 22 + 10 = 32.
    if (at + kEndSize + le16(&last[at + 20]) == tail) {
      found = at;
      break;
    }
  }
  if (!found) return fail(kNotZip);
  const unsigned char* record = &last[*found];
  const std::uint64_t endOffset = archive.fileSize_ - tail + *found;
  const std::uint16_t disk = le16(record + 4), directoryDisk = le16(record + 6);
  const std::uint16_t onDisk = le16(record + 8), count = le16(record + 10);
  const std::uint32_t directorySize = le32(record + 12), directoryOffset = le32(record + 16);
  // ZIP64 puts these maximum values where the real number lies in another record, so they must be
  // caught before they are used as sizes or offsets.
  if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
    return fail("zip: ZIP64 archives are not supported");
  }
  if (disk != 0 || directoryDisk != 0 || onDisk != count) return fail(kNotZip);
  // The sum is taken in 64 bits, since 0xfffffff0 + 0x20 would wrap to 0x10 in 32. Passing this
  // check also keeps the directory buffer below no larger than the file.
  if (static_cast<std::uint64_t>(directoryOffset) + directorySize > endOffset ||
      static_cast<std::uint64_t>(count) * kDirectoryHeaderSize > directorySize) {
    return fail("zip: the central directory does not fit in the file");
  }
  archive.directoryOffset_ = directoryOffset;

  std::vector<unsigned char> directory(directorySize);
  if (!readAt(file, directoryOffset, directory)) return fail(kNotZip);
  std::uint64_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kDirectoryHeaderSize > directory.size() ||
        le32(&directory[at]) != kDirectorySignature) {
      return fail(kNotZip);
    }
    const unsigned char* h = &directory[at];
    const std::uint64_t nameLength = le16(h + 28), extraLength = le16(h + 30),
                        commentLength = le16(h + 32);
    const std::uint64_t next = at + kDirectoryHeaderSize + nameLength + extraLength + commentLength;
    // Checked before the name is copied, because its length comes from the archive. A header with
    // an 8-byte name and nothing else takes 54 bytes.
    if (next > directory.size()) return fail(kNotZip);
    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressedSize = le32(h + 20);
    entry.size = le32(h + 24);
    entry.localHeaderOffset = le32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + kDirectoryHeaderSize), nameLength);
    if (entry.compressedSize == 0xffffffff || entry.size == 0xffffffff ||
        entry.localHeaderOffset == 0xffffffff) {
      return fail("zip: ZIP64 archives are not supported");
    }
    entry.mode = modeOf(le16(h + 4), le32(h + 38), entry.name);
    archive.entries_.push_back(std::move(entry));
    at = next;
  }
  // Leftover bytes mean that the entry count and the directory's size disagree.
  if (at != directory.size()) return fail(kNotZip);

  // Where each entry's data lies comes from its local header; header and
  // data must lie before the central directory.
  for (ZipEntry& entry : archive.entries_) {
    std::array<unsigned char, kLocalHeaderSize> local{};
    if (entry.localHeaderOffset + kLocalHeaderSize > directoryOffset) {
      return fail("zip: an entry lies outside the archive's data");
    }
    if (!readAt(file, entry.localHeaderOffset, local) || le32(local.data()) != kLocalSignature) {
      return fail("zip: invalid local file header");
    }
    // A local header at 100 with an 8-byte name and a 20-byte extra field puts the data at 158.
    entry.dataOffset =
        entry.localHeaderOffset + kLocalHeaderSize + le16(&local[26]) + le16(&local[28]);
    if (entry.dataOffset + entry.compressedSize > directoryOffset) {
      return fail("zip: an entry lies outside the archive's data");
    }
  }

  // No two entries may share bytes (one piece of data read under many
  // names): each one's header, local name, extra field and data end before
  // the next one's header.
  std::vector<const ZipEntry*> byOffset;
  for (const ZipEntry& e : archive.entries_) byOffset.push_back(&e);
  // Sorting pointers leaves entries_ in directory order; entries_ must not grow while they are in
  // use.
  std::ranges::sort(byOffset, {}, &ZipEntry::localHeaderOffset);
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const ZipEntry& before = *byOffset[i - 1];
    // Neighbours are enough once sorted. Two names for one local header fail even when the entry
    // is empty, because the header alone takes 30 bytes.
    if (before.dataOffset + before.compressedSize > byOffset[i]->localHeaderOffset) {
      return fail("zip: entries overlap");
    }
  }
  return archive;
}

Result<std::uint64_t> ZipArchive::read(const ZipEntry& entry, std::uint64_t maxBytes,
                                       const Sink& sink) {
  if (entry.flags & 0x1) return fail("zip: encrypted entries are not supported");
  if (entry.method != 0 && entry.method != 8) return fail("zip: unsupported compression algorithm");
  if (entry.method == 0 && entry.compressedSize != entry.size) {
    return fail("zip: a stored entry's sizes disagree");
  }
  const std::uint64_t dataOffset = entry.dataOffset;
  // The entry is a plain struct from the caller, so its range is tested again against this
  // archive's directory offset.
  if (dataOffset < entry.localHeaderOffset + kLocalHeaderSize ||
      dataOffset + entry.compressedSize > directoryOffset_) {
    return fail("zip: an entry lies outside the archive's data");
  }

  std::vector<unsigned char> input(kBufferSize), output(kBufferSize);
  std::uint64_t consumed = 0, produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  z_stream stream{};
  const bool deflated = entry.method == 8;
  // Negative window bits select raw deflate, which is what ZIP holds: no zlib header or trailer.
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("zip: out of memory");
  // Frees zlib's state on every return below, including sink failures; a stored entry has no state
  // to free.
  struct EndInflate {
    z_stream* s;
    bool active;
    ~EndInflate() {
      if (active) inflateEnd(s);
    }
  } ending{&stream, deflated};

  // Hands over what is in the output; fails past the declared size.
  auto deliver = [&](std::size_t n) -> Result<void> {
    if (n == 0) return {};
    if (produced + n > entry.size) return fail("zip: entry is larger than it declares");
    // With maxBytes 100000 and full 65536-byte pieces, the sink gets 65536, then 34464, then
    // nothing.
    const std::size_t allowed = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, maxBytes - std::min(produced, maxBytes)));
    // The checksum and count take all n bytes, even those beyond maxBytes, so a capped read still
    // verifies the whole entry.
    crc = crc32(crc, output.data(), static_cast<uInt>(n));
    produced += n;
    if (allowed == 0) return {};
    return sink(std::span<const char>(reinterpret_cast<const char*>(output.data()), allowed));
  };

  bool streamEnded = !deflated;
  while (consumed < entry.compressedSize) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBufferSize, entry.compressedSize - consumed));
    if (!readAt(file_, dataOffset + consumed, std::span(input.data(), chunk))) {
      return fail("zip: the archive ends inside an entry");
    }
    consumed += chunk;
    if (!deflated) {
      // deliver reads from output, so stored bytes go there too; a chunk is no larger than that
      // buffer.
      std::copy_n(input.data(), chunk, output.data());
      if (auto r = deliver(chunk); !r) return std::unexpected(r.error());
      continue;
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(chunk);
    while (stream.avail_in > 0 && !streamEnded) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return fail("zip: damaged compressed data");
      if (auto r = deliver(output.size() - stream.avail_out); !r) return std::unexpected(r.error());
      streamEnded = status == Z_STREAM_END;
    }
    // Compressed data must end exactly with its deflate stream. A chunk that follows the end skips
    // the loop above and fails here as well.
    if (streamEnded && stream.avail_in > 0) return fail("zip: damaged compressed data");
  }
  // Output still held back after the last input.
  while (deflated && !streamEnded) {
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_FINISH);
    // Z_BUF_ERROR can simply mean that the output buffer is full, so it is not yet a failure.
    if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) {
      return fail("zip: damaged compressed data");
    }
    const std::size_t n = output.size() - stream.avail_out;
    if (auto r = deliver(n); !r) return std::unexpected(r.error());
    streamEnded = status == Z_STREAM_END;
    // No output and no end means the stream was cut off; without this check the loop would not
    // finish. A deflated entry with no compressed bytes fails here too.
    if (!streamEnded && n == 0) return fail("zip: damaged compressed data");
  }
  // deliver has already refused any excess, so a difference here means too few bytes.
  if (produced != entry.size) return fail("zip: entry is shorter than it declares");
  if (crc != entry.crc32) return fail("zip: checksum error");
  return std::min(produced, maxBytes);
}

}  // namespace orl::setup
