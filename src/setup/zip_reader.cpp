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

// The end of central directory record, as far as this reader uses it.
struct EndRecord {
  std::uint16_t count = 0;  // entries in the central directory
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
};

// Finds and checks the end record. It sits in the last 22 bytes plus at
// most a 64 KiB comment. A comment may hold something that looks like an
// end record; the real one is the earliest whose comment reaches exactly to
// the end.
Result<EndRecord> readEndRecord(platform::OpenFile& file, std::uint64_t fileSize) {
  const std::uint64_t tail = std::min(fileSize, kEndSize + kMaxComment);
  std::vector<unsigned char> last(tail);
  if (!readAt(file, fileSize - tail, last)) return fail(kNotZip);
  std::optional<std::uint64_t> found;
  for (std::uint64_t at = 0; at + kEndSize <= tail; ++at) {
    if (le32(&last[at]) != kEndSignature) continue;
    if (at + kEndSize + le16(&last[at + 20]) == tail) {
      found = at;
      break;
    }
  }
  if (!found) return fail(kNotZip);
  const unsigned char* record = &last[*found];
  const std::uint64_t endOffset = fileSize - tail + *found;
  const std::uint16_t disk = le16(record + 4), directoryDisk = le16(record + 6);
  const EndRecord end{.count = le16(record + 10),
                      .directorySize = le32(record + 12),
                      .directoryOffset = le32(record + 16)};
  const std::uint16_t onDisk = le16(record + 8);
  if (end.count == 0xffff || end.directorySize == 0xffffffff || end.directoryOffset == 0xffffffff) {
    return fail("zip: ZIP64 archives are not supported");
  }
  if (disk != 0 || directoryDisk != 0 || onDisk != end.count) return fail(kNotZip);
  if (static_cast<std::uint64_t>(end.directoryOffset) + end.directorySize > endOffset ||
      static_cast<std::uint64_t>(end.count) * kDirectoryHeaderSize > end.directorySize) {
    return fail("zip: the central directory does not fit in the file");
  }
  return end;
}

// The entries of the central directory, which must hold exactly the
// record's count of headers and nothing after them.
Result<std::vector<ZipEntry>> readDirectory(platform::OpenFile& file, const EndRecord& end) {
  std::vector<unsigned char> directory(end.directorySize);
  if (!readAt(file, end.directoryOffset, directory)) return fail(kNotZip);
  std::vector<ZipEntry> entries;
  std::uint64_t at = 0;
  for (std::uint16_t i = 0; i < end.count; ++i) {
    if (at + kDirectoryHeaderSize > directory.size() ||
        le32(&directory[at]) != kDirectorySignature) {
      return fail(kNotZip);
    }
    const unsigned char* h = &directory[at];
    const std::uint64_t nameLength = le16(h + 28), extraLength = le16(h + 30),
                        commentLength = le16(h + 32);
    const std::uint64_t next = at + kDirectoryHeaderSize + nameLength + extraLength + commentLength;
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
    entries.push_back(std::move(entry));
    at = next;
  }
  if (at != directory.size()) return fail(kNotZip);
  return entries;
}

// Where each entry's data lies comes from its local header; header and
// data must lie before the central directory.
Result<void> locateData(platform::OpenFile& file, std::vector<ZipEntry>& entries,
                        std::uint64_t directoryOffset) {
  for (ZipEntry& entry : entries) {
    std::array<unsigned char, kLocalHeaderSize> local{};
    if (entry.localHeaderOffset + kLocalHeaderSize > directoryOffset) {
      return fail("zip: an entry lies outside the archive's data");
    }
    if (!readAt(file, entry.localHeaderOffset, local) || le32(local.data()) != kLocalSignature) {
      return fail("zip: invalid local file header");
    }
    entry.dataOffset =
        entry.localHeaderOffset + kLocalHeaderSize + le16(&local[26]) + le16(&local[28]);
    if (entry.dataOffset + entry.compressedSize > directoryOffset) {
      return fail("zip: an entry lies outside the archive's data");
    }
  }
  return {};
}

// No two entries may share bytes (one piece of data read under many
// names): each one's header, local name, extra field and data end before
// the next one's header.
Result<void> checkNoOverlap(const std::vector<ZipEntry>& entries) {
  std::vector<const ZipEntry*> byOffset;
  for (const ZipEntry& e : entries) byOffset.push_back(&e);
  std::ranges::sort(byOffset, {}, &ZipEntry::localHeaderOffset);
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const ZipEntry& before = *byOffset[i - 1];
    if (before.dataOffset + before.compressedSize > byOffset[i]->localHeaderOffset) {
      return fail("zip: entries overlap");
    }
  }
  return {};
}

// Whether this reader can read the entry, and its data lies where open()
// put it.
Result<void> checkReadable(const ZipEntry& entry, std::uint64_t directoryOffset) {
  if (entry.flags & 0x1) return fail("zip: encrypted entries are not supported");
  if (entry.method != 0 && entry.method != 8) return fail("zip: unsupported compression algorithm");
  if (entry.method == 0 && entry.compressedSize != entry.size) {
    return fail("zip: a stored entry's sizes disagree");
  }
  if (entry.dataOffset < entry.localHeaderOffset + kLocalHeaderSize ||
      entry.dataOffset + entry.compressedSize > directoryOffset) {
    return fail("zip: an entry lies outside the archive's data");
  }
  return {};
}

// An entry's uncompressed bytes on their way to the sink: counted and
// checksummed, at most maxBytes of them handed over, and none past the
// size the entry declares.
class EntryOutput {
 public:
  EntryOutput(const ZipEntry& entry, std::uint64_t maxBytes, const ZipArchive::Sink& sink)
      : entry_(entry), maxBytes_(maxBytes), sink_(sink) {}

  Result<void> deliver(std::span<const unsigned char> bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) return {};
    if (produced_ + n > entry_.size) return fail("zip: entry is larger than it declares");
    const std::size_t allowed = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, maxBytes_ - std::min(produced_, maxBytes_)));
    crc_ = crc32(crc_, bytes.data(), static_cast<uInt>(n));
    produced_ += n;
    if (allowed == 0) return {};
    return sink_(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), allowed));
  }

  // Once all input is through: the bytes handed over, when the entry gave
  // exactly what it declares.
  Result<std::uint64_t> finish() const {
    if (produced_ != entry_.size) return fail("zip: entry is shorter than it declares");
    if (crc_ != entry_.crc32) return fail("zip: checksum error");
    return std::min(produced_, maxBytes_);
  }

 private:
  const ZipEntry& entry_;
  const std::uint64_t maxBytes_;
  const ZipArchive::Sink& sink_;
  std::uint64_t produced_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

constexpr const char* kDamaged = "zip: damaged compressed data";

// A raw deflate stream through a fixed output buffer; ended when the
// stream's last block has come out. Stays where it is made, as zlib's
// state points back at it.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }

  Result<void> start() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return fail("zip: out of memory");
    started_ = true;
    return {};
  }

  // Inflates one piece of compressed input and delivers what it yields;
  // input left over once the stream has ended is damage.
  Result<void> inflatePiece(std::span<unsigned char> input, EntryOutput& output) {
    stream_.next_in = input.data();
    stream_.avail_in = static_cast<uInt>(input.size());
    while (stream_.avail_in > 0 && !ended_) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return fail(kDamaged);
      if (auto r = output.deliver(produced()); !r) return r;
      ended_ = status == Z_STREAM_END;
    }
    if (ended_ && stream_.avail_in > 0) return fail(kDamaged);
    return {};
  }

  // Delivers the output still held back after the last input; a stream
  // that yields nothing more without ending is damage.
  Result<void> finish(EntryOutput& output) {
    while (!ended_) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      const int status = inflate(&stream_, Z_FINISH);
      if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) {
        return fail(kDamaged);
      }
      const std::span<const unsigned char> out = produced();
      if (auto r = output.deliver(out); !r) return r;
      ended_ = status == Z_STREAM_END;
      if (!ended_ && out.empty()) return fail(kDamaged);
    }
    return {};
  }

 private:
  // What the last inflate call wrote into the buffer.
  std::span<const unsigned char> produced() const {
    return std::span(buffer_.data(), buffer_.size() - stream_.avail_out);
  }

  z_stream stream_{};
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kBufferSize);
  bool started_ = false;
  bool ended_ = false;
};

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

  auto end = readEndRecord(file, archive.fileSize_);
  if (!end) return std::unexpected(end.error());
  archive.directoryOffset_ = end->directoryOffset;
  auto entries = readDirectory(file, *end);
  if (!entries) return std::unexpected(entries.error());
  archive.entries_ = std::move(*entries);
  if (auto located = locateData(file, archive.entries_, end->directoryOffset); !located) {
    return std::unexpected(located.error());
  }
  if (auto apart = checkNoOverlap(archive.entries_); !apart) return std::unexpected(apart.error());
  return archive;
}

Result<std::uint64_t> ZipArchive::read(const ZipEntry& entry, std::uint64_t maxBytes,
                                       const Sink& sink) {
  if (auto readable = checkReadable(entry, directoryOffset_); !readable) {
    return std::unexpected(readable.error());
  }
  const bool deflated = entry.method == 8;
  Inflater inflater;
  if (deflated) {
    if (auto started = inflater.start(); !started) return std::unexpected(started.error());
  }
  EntryOutput output(entry, maxBytes, sink);
  std::vector<unsigned char> input(kBufferSize);
  std::uint64_t consumed = 0;
  while (consumed < entry.compressedSize) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBufferSize, entry.compressedSize - consumed));
    const std::span piece(input.data(), chunk);
    if (!readAt(file_, entry.dataOffset + consumed, piece)) {
      return fail("zip: the archive ends inside an entry");
    }
    consumed += chunk;
    auto handed = deflated ? inflater.inflatePiece(piece, output) : output.deliver(piece);
    if (!handed) return std::unexpected(handed.error());
  }
  if (deflated) {
    if (auto drained = inflater.finish(output); !drained) return std::unexpected(drained.error());
  }
  return output.finish();
}

}  // namespace orl::setup
