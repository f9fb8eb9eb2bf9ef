// The executable checks on arbitrary file contents: each ends with a value
// or one of its sentences, never a crash or a read outside the file.

#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "setup/executable_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orl;
  static const std::string folder = fuzz::scratchFolder();
  const std::string path = fuzz::writeInput(folder + "/input.bin", data, size);
  (void)setup::validatePE(path);
  (void)setup::validateELF(path);
  return 0;
}
