#pragma once
// Small ZIP archives written byte by byte, so a test can make them lie:
// the offsets of every record are returned for patching.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orl::test {

struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t madeBy = 0x0314;  // Unix, version 2.0
  std::uint32_t mode = 0100644;   // regular file
};

struct ZipLayout {
  std::string bytes;
  std::vector<std::size_t> localAt;  // where each member's local header starts
  std::vector<std::size_t> centralAt;
  std::size_t endAt = 0;
};

ZipLayout makeZip(const std::vector<ZipMember>& members, const std::string& comment = "");

// Overwrites the 32-bit little-endian value at offset at.
void set32(std::string& bytes, std::size_t at, std::uint32_t v);

}  // namespace orl::test
