#include "setup/executable_check.h"

#include <array>
#include <cstdint>
#include <span>

#include "platform/open_file.h"
#include "platform/pathnames.h"

namespace orl::setup {
namespace {

constexpr const char* kInvalidHeader = "invalid executable header";

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Exactly into.size() bytes at offset; false when the file ends first or
// cannot be read.
bool readExactly(platform::OpenFile& file, std::uint64_t offset, std::span<unsigned char> into) {
  auto got = file.readAt(offset, std::span(reinterpret_cast<char*>(into.data()), into.size()));
  return got && *got == into.size();
}

// The first 64 bytes (both formats' headers fit) and the file's size, or
// the refusal for a file too short or unreadable. Open errors pass
// unchanged; the file closes with the returned object.
struct Head {
  platform::OpenFile file;
  std::uint64_t size = 0;
  std::array<unsigned char, 64> bytes{};
};
Result<Head> readHead(const std::string& path, const char* notExecutable) {
  auto opened = platform::OpenFile::openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  Head head{std::move(*opened)};
  auto size = head.file.size();
  if (!size || *size < head.bytes.size()) return fail(notExecutable);
  head.size = *size;
  if (!readExactly(head.file, 0, head.bytes)) return fail(notExecutable);
  return head;
}

}  // namespace

Result<void> validatePE(const std::string& path) {
  constexpr const char* kNotWindows = "download is not a valid Windows executable";
  auto head = readHead(path, kNotWindows);
  if (!head) return std::unexpected(head.error());
  const auto& b = head->bytes;
  if (b[0] != 'M' || b[1] != 'Z') return fail(kNotWindows);
  const std::uint64_t peOffset = le32(&b[60]);
  if (peOffset < 64 || peOffset > head->size - 6) return fail(kInvalidHeader);
  std::array<unsigned char, 6> signature{};
  constexpr std::array<unsigned char, 6> kAmd64 = {'P', 'E', 0, 0, 0x64, 0x86};
  if (!readExactly(head->file, peOffset, signature) || signature != kAmd64) {
    return fail("download is not a valid Windows x64 executable");
  }
  return {};
}

Result<void> validateELF(const std::string& path) {
  constexpr const char* kNotLinux = "download is not a valid Linux executable";
  auto head = readHead(path, kNotLinux);
  if (!head) return std::unexpected(head.error());
  const auto& b = head->bytes;
  if (b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return fail(kNotLinux);

  constexpr unsigned char kClass64 = 2, kLittleEndian = 1, kCurrentVersion = 1;
  if (b[4] != kClass64 || b[5] != kLittleEndian || b[6] != kCurrentVersion) {
    return fail(kInvalidHeader);
  }
  constexpr std::uint16_t kExecutable = 2, kSharedObject = 3;  // the second: PIE programs
  const std::uint16_t type = le16(&b[16]);
  if (type != kExecutable && type != kSharedObject) return fail(kInvalidHeader);
  // The program headers are what the loader maps; they must all be in the
  // file, each of the ELF64 size. Every term stays far below 2^64.
  constexpr std::uint64_t kProgramHeaderSize = 56;
  const std::uint64_t phoff = le64(&b[32]);
  const std::uint64_t phentsize = le16(&b[54]), phnum = le16(&b[56]);
  if (phnum == 0 || phentsize != kProgramHeaderSize || phoff > head->size ||
      phentsize * phnum > head->size - phoff) {
    return fail(kInvalidHeader);
  }
  constexpr std::uint16_t kX86_64 = 62;
  if (le16(&b[18]) != kX86_64) return fail("download is not a valid Linux x86-64 executable");
  return {};
}

bool refusedAsNoExecutable(const Error& error) {
  return error.message == kInvalidHeader || error.message.starts_with("download is not a valid ");
}

Result<void> validateNativeExecutable(const std::string& path) {
  return pathnames::native() == pathnames::Flavour::windows ? validatePE(path) : validateELF(path);
}

}  // namespace orl::setup
