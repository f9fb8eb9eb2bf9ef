#pragma once
// The real Windows test programs the build made (tests/CMakeLists.txt).

#include <string>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::test {

// The bytes of the small x64 program, or empty when it was not built.
inline std::string windowsX64Program() {
  if (std::string(ORL_PE_X64_FIXTURE).empty()) return {};
  return platform::readFile(pathnames::join(helperDir(), ORL_PE_X64_FIXTURE), 16 << 20)
      .value_or("");
}

// A 32-bit x86 program: the one the build made, else the x64 one with its
// machine field set to i386. Empty when neither exists.
inline std::string windowsX86Program() {
  if (!std::string(ORL_PE_X86_FIXTURE).empty()) {
    return platform::readFile(pathnames::join(helperDir(), ORL_PE_X86_FIXTURE), 16 << 20)
        .value_or("");
  }
  std::string bytes = windowsX64Program();
  if (bytes.size() < 64) return {};
  const auto at = static_cast<unsigned char>(bytes[60]) |
                  static_cast<unsigned char>(bytes[61]) << 8 |
                  static_cast<unsigned char>(bytes[62]) << 16 |
                  static_cast<std::size_t>(static_cast<unsigned char>(bytes[63])) << 24;
  if (at + 6 > bytes.size()) return {};
  bytes[at + 4] = '\x4c';
  bytes[at + 5] = '\x01';
  return bytes;
}

}  // namespace orl::test
