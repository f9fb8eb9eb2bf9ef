// Feeds the empty input and then every file of the folders named on the
// command line, in name order, to the fuzz target linked with it: the seed
// corpora replayed by ctest in the sanitizer build, built by any compiler,
// where a crash or a sanitizer report ends the run and fails it. The
// target's scratch files go to a folder of the run's own, removed when it
// passes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void feed(const std::string& bytes) {
  // A pointer that may be read even for the empty input, as libFuzzer gives.
  static const std::uint8_t none = 0;
  (void)LLVMFuzzerTestOneInput(
      bytes.empty() ? &none : reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string scratch = (fs::temp_directory_path() / "orl-fuzz-replay-XXXXXX").string();
  if (!mkdtemp(scratch.data()) || setenv("TMPDIR", scratch.c_str(), 1) != 0) {
    std::perror("corpus_replay: scratch folder");
    return 1;
  }
  feed("");
  std::size_t fed = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> files;
    std::error_code listed;
    for (const auto& entry : fs::directory_iterator(argv[i], listed)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (listed) {
      std::fprintf(stderr, "corpus_replay: cannot list %s\n", argv[i]);
      return 1;
    }
    std::ranges::sort(files);
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "corpus_replay: cannot read %s\n", file.c_str());
        return 1;
      }
      std::printf("%s\n", file.filename().c_str());
      std::fflush(stdout);  // the input a crash came from is the last line
      feed(bytes);
      ++fed;
    }
  }
  fs::remove_all(scratch);
  std::printf("%zu inputs and the empty one\n", fed);
  return fed == 0 ? 1 : 0;  // a corpus that is not there replays nothing
}
