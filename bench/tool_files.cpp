/*
 * Builds the large input files the benchmarks work on and times shell commands for them. The
 * pattern file is generated here block by block, while the two archives come from Python scripts
 * held as string constants, which are written to disk and run through the same timed shell call
 * that callers use for their baselines. Failures take two routes: file errors come back as a
 * Result, but a command that fails ends the whole process.
 */
#include "tool_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "bench_support.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"

namespace orl::bench {
namespace {

// Made with Python's zipfile: the two executables (about 100 MB together,
// 70 % of it incompressible) and ffplay.exe beside them.
constexpr const char* kMakeArchive = R"PY(
import os, sys, zipfile
def executable(size, seed):
    header = bytearray(1024)
    header[0:2] = b"MZ"
    header[60:64] = (128).to_bytes(4, "little")
    header[128:134] = b"PE\0\0\x64\x86"
    out = bytearray(header)
    block = 0
    while len(out) < size:
        out += os.urandom(1 << 20) if block % 10 < 7 else bytes([seed + block % 7]) * (1 << 20)
        block += 1
    return bytes(out[:size])
top = "ffmpeg-9.0.2-essentials_build/"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(top + "bin/ffmpeg.exe", executable(52 << 20, 1))
    z.writestr(top + "bin/ffprobe.exe", executable(48 << 20, 2))
    z.writestr(top + "bin/ffplay.exe", executable(60 << 20, 3))
    z.writestr(top + "doc/ffmpeg.html", b"<p>documentation</p>\n" * 50000)
    z.writestr(top + "LICENSE", b"GNU General Public License\n" * 1000)
)PY";

// Made with Python's zipfile: the one program of the JavaScript runtime's
// release, about 125 MiB that pack to about 45 MB, at the top of the archive
// with mode 0755. It starts with the bytes of a real program of this system
// so that the executable check passes.
constexpr const char* kMakeDenoArchive = R"PY(
import os, sys, zipfile
out = bytearray(open(sys.argv[2], "rb").read())
block = 0
while len(out) < 125 << 20:
    out += os.urandom(1 << 20) if block % 20 < 7 else bytes([block % 251]) * (1 << 20)
    block += 1
entry = zipfile.ZipInfo("deno", (2026, 12, 1, 0, 0, 0))
entry.external_attr = 0o100755 << 16
entry.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(entry, bytes(out[:125 << 20]))
)PY";

// The script is saved in the folder of nextTo, so that folder must already exist. An error
// returned from here can only mean that the script was not written, since a failing python3 exits
// inside timedCommand.
Result<void> runPython(const std::string& nextTo, const char* script, const std::string& args) {
  const std::string file = pathnames::parent(nextTo) + "/make_archive.py";
  if (auto written = platform::writeFile(file, script); !written) return written;
  timedCommand("python3 " + file + " " + args);
  return {};
}

}  // namespace

Result<void> writePattern(const std::string& path, std::uint64_t size) {
  auto file = platform::OpenFile::createNew(path, 0644);
  if (!file) return std::unexpected(file.error());
  std::string block(1 << 20, '\0');
  // The xorshift steps below would turn a zero state into zero forever, so the seed must not be
  // zero. Being fixed, it gives equal bytes for equal sizes on each run.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < size;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    // The last block is cut to what remains: 2.5 MiB is written as 1 MiB, 1 MiB and 524288 bytes.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    if (auto w = file->writeAll(std::span<const char>(block.data(), n)); !w) return w;
    written += n;
  }
  // Returned so that an error on closing reaches the caller too.
  return file->close();
}

Result<void> writeFFmpegLikeArchive(const std::string& path) {
  return runPython(path, kMakeArchive, path);
}

Result<void> writeDenoLikeArchive(const std::string& path, const std::string& program) {
  return runPython(path, kMakeDenoArchive, path + " " + program);
}

double timedCommand(const std::string& command) {
  const auto start = Clock::now();
  // The parentheses make the redirection cover each part of a command such as "a && b", not just
  // b; stderr stays visible.
  if (std::system(("(" + command + ") >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return milliseconds(Clock::now() - start);
}

}  // namespace orl::bench
