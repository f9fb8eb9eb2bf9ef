#include "setup/executable_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/result_checks.h"
#include "support/test_support.h"
#include "windows_programs.h"

namespace orl::setup {
namespace {

constexpr const char* kNotWindows = "download is not a valid Windows executable";
constexpr const char* kNotX64 = "download is not a valid Windows x64 executable";
constexpr const char* kNotLinux = "download is not a valid Linux executable";
constexpr const char* kNotX86_64 = "download is not a valid Linux x86-64 executable";
constexpr const char* kBadHeader = "invalid executable header";

using orl::test::errorOf;

void putLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// "MZ", the PE header offset at 60 and "PE\0\0" with the machine there.
std::string peImage(std::size_t size, std::uint32_t peOffset, std::uint16_t machine = 0x8664) {
  std::string bytes(size, '\0');
  if (size >= 2) bytes.replace(0, 2, "MZ");
  if (size >= 64) putLe(bytes, 60, peOffset, 4);
  if (std::uint64_t{peOffset} + 6 <= size) {
    bytes.replace(peOffset, 4, std::string("PE\0\0", 4));
    putLe(bytes, peOffset + 4, machine, 2);
  }
  return bytes;
}

// An ELF64 x86-64 executable header with one program header right after it.
std::string elfImage() {
  std::string bytes(64 + 56, '\0');
  bytes.replace(0, 7,
                "\x7f"
                "ELF\x02\x01\x01");
  putLe(bytes, 16, 2, 2);   // ET_EXEC
  putLe(bytes, 18, 62, 2);  // EM_X86_64
  putLe(bytes, 20, 1, 4);
  putLe(bytes, 32, 64, 8);  // e_phoff
  putLe(bytes, 52, 64, 2);
  putLe(bytes, 54, 56, 2);  // e_phentsize
  putLe(bytes, 56, 1, 2);   // e_phnum
  return bytes;
}

struct Case {
  std::string what;
  std::string bytes;
  std::string error;  // empty: accepted
};

struct ExecutableCheckTest : ::testing::Test {
  test::TempDir tmp;
  std::string check(const std::string& bytes, Result<void> (*validate)(const std::string&)) {
    const std::string path = tmp / "download";
    EXPECT_TRUE(platform::writeFile(path, bytes));
    return errorOf(validate(path));
  }
};

TEST_F(ExecutableCheckTest, WindowsHeaders) {
  auto patched = [](std::string bytes, std::size_t at, char c) {
    bytes[at] = c;
    return bytes;
  };
  const std::vector<Case> cases = {
      {"63 bytes", peImage(63, 0), kNotWindows},
      {"no MZ", patched(peImage(70, 64), 0, 'X'), kNotWindows},
      {"header offset inside the DOS header", peImage(128, 63), kBadHeader},
      {"header offset past size - 6", peImage(128, 123), kBadHeader},
      {"header offset far past the end", peImage(128, 0xfffffffa), kBadHeader},
      {"header offset exactly at size - 6", peImage(128, 122), ""},
      {"32-bit machine", peImage(70, 64, 0x014c), kNotX64},
      {"no PE signature", patched(peImage(70, 64), 65, 'X'), kNotX64},
      {"minimal x64 header", peImage(70, 64), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.bytes, validatePE), c.error);
  }
}

TEST_F(ExecutableCheckTest, LinuxHeaders) {
  auto with = [](std::size_t at, std::uint64_t value, int width) {
    std::string bytes = elfImage();
    putLe(bytes, at, value, width);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"63 bytes", elfImage().substr(0, 63), kNotLinux},
      {"no magic", with(1, 'e', 1), kNotLinux},
      {"32-bit class", with(4, 1, 1), kBadHeader},
      {"big-endian", with(5, 2, 1), kBadHeader},
      {"unknown version", with(6, 0, 1), kBadHeader},
      {"relocatable object", with(16, 1, 2), kBadHeader},
      {"no program headers", with(56, 0, 2), kBadHeader},
      {"program headers of the wrong size", with(54, 32, 2), kBadHeader},
      {"program headers past the end", with(56, 2, 2), kBadHeader},
      {"program header offset past the end", with(32, 121, 8), kBadHeader},
      {"program header offset that wraps", with(32, 0xffffffffffffffc8ull, 8), kBadHeader},
      {"ARM64", with(18, 183, 2), kNotX86_64},
      {"position-independent executable", with(16, 3, 2), ""},
      {"minimal x86-64 header", elfImage(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.bytes, validateELF), c.error);
  }
}

TEST_F(ExecutableCheckTest, OpenErrorsPassUnchanged) {
  for (auto validate : {validatePE, validateELF}) {
    const std::string error = errorOf(validate(tmp / "missing"));
    EXPECT_TRUE(error.starts_with("open ")) << error;
  }
}

TEST_F(ExecutableCheckTest, RealPrograms) {
  const std::string x64 = test::windowsX64Program();
  const std::string x86 = test::windowsX86Program();
  if (x64.empty()) GTEST_SKIP() << "no mingw-w64 compiler made the Windows test programs";
  EXPECT_EQ(check(x64, validatePE), "");
  EXPECT_EQ(check(x64, validateELF), kNotLinux);
  EXPECT_EQ(check(x86, validatePE), kNotX64);

  // This test program is native to the system it runs on.
  const std::string self = platform::ownExecutablePath();
  EXPECT_EQ(errorOf(validateNativeExecutable(self)), "");
#ifdef _WIN32
  EXPECT_EQ(errorOf(validateELF(self)), kNotLinux);
#else
  EXPECT_EQ(errorOf(validateELF(self)), "");
  EXPECT_EQ(errorOf(validateELF("/bin/true")), "");
  EXPECT_EQ(errorOf(validatePE(self)), kNotWindows);
#endif
}

}  // namespace
}  // namespace orl::setup
