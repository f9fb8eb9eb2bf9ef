#pragma once
// The file each input is written to before the code under test opens it:
// the parsers read files, as they do in the program.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orl::fuzz {

// A private folder for this fuzzing process (in TMPDIR, else /tmp).
inline std::string scratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orl-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline std::string writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
  return path;
}

}  // namespace orl::fuzz
