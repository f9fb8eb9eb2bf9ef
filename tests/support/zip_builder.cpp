/*
 * Builds a ZIP archive in memory, byte by byte, and reports where its records start so that tests
 * can alter them. makeZip writes each member's local header and data while collecting the matching
 * central record, then appends the central directory and the end record. set32 can afterwards
 * overwrite a field at an offset taken from the layout.
 */
#include "support/zip_builder.h"

#include <zlib.h>

namespace orl::test {
namespace {

// Lowest byte first, as ZIP requires; bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string deflateRaw(const std::string& data) {
  z_stream s{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, the form a
  // ZIP member holds.
  deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single deflate call below finish the stream.
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace

ZipLayout makeZip(const std::vector<ZipMember>& members, const std::string& comment) {
  ZipLayout zip;
  std::string& out = zip.bytes;
  std::string central;
  for (const ZipMember& m : members) {
    const std::string stored = m.deflate ? deflateRaw(m.data) : m.data;
    // The checksum covers the data before compression, whichever way it is stored.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // Taken before the header is written, because the central record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    zip.localAt.push_back(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, m.deflate ? 8 : 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, static_cast<std::uint32_t>(m.data.size()));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name + stored;

    std::string h;
    put32(h, 0x02014b50);
    put16(h, m.madeBy);
    put16(h, 20);
    put16(h, 0);
    put16(h, m.deflate ? 8 : 0);
    put32(h, 0);
    put32(h, crc);
    put32(h, static_cast<std::uint32_t>(stored.size()));
    put32(h, static_cast<std::uint32_t>(m.data.size()));
    put16(h, static_cast<std::uint32_t>(m.name.size()));
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    // The upper half holds the Unix mode: octal 100644 is 0x81a4 and becomes 0x81a40000.
    put32(h, m.mode << 16);
    put32(h, offset);
    h += m.name;
    central += h;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  std::size_t at = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    zip.centralAt.push_back(at);
    // A central record has 46 fixed bytes and here no extra field or comment, so one named "a.txt"
    // takes 51.
    at += 46 + members[i].name.size();
  }
  out += central;
  zip.endAt = out.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, directoryOffset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return zip;
}

// Overwrites four bytes in place, so later offsets stay valid as long as at + 4 lies within bytes.
// For example, centralAt[i] + 42 is the member's local header offset.
void set32(std::string& bytes, std::size_t at, std::uint32_t v) {
  std::string le;
  put32(le, v);
  bytes.replace(at, 4, le);
}

}  // namespace orl::test
