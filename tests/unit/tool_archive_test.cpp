// Unpacking ffmpeg.exe and ffprobe.exe, and the JavaScript runtime, from
// archives made while the test runs, holding real programs the build made.

#include "setup/tool_archive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/testing/fault_injection_control.h"
#include "support/result_checks.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "windows_programs.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

constexpr const char* kBoth = "the FFmpeg archive must contain both ffmpeg.exe and ffprobe.exe";
constexpr const char* kUnsafe = "unsafe or oversized executable in FFmpeg archive";

using orl::test::errorOf;

using orl::test::sortedEntries;

struct FFmpegArchiveTest : ::testing::Test {
  test::TempDir tmp;
  const std::string archive = tmp / "ffmpeg.zip";
  const std::string destination = tmp / "bin";
  std::string x64 = test::windowsX64Program();
  // Two distinct programs: bytes after the image are the file's own.
  std::string ffmpeg = x64 + "ffmpeg";
  std::string ffprobe = x64 + "ffprobe";

  void SetUp() override {
    if (x64.empty()) GTEST_SKIP() << "no mingw-w64 compiler made the Windows test programs";
    ASSERT_TRUE(platform::createDirectories(destination));
  }
  void TearDown() override {
    platform::faults::clear();
    // Whatever happened, no partly written file stays behind.
    for (const std::string& name : platform::folderEntries(destination)) {
      EXPECT_FALSE(name.starts_with(".orl-unpack-")) << name;
    }
  }
  std::string extract(const test::ZipLayout& zip) {
    EXPECT_TRUE(platform::writeFile(archive, zip.bytes));
    return errorOf(extractFFmpegTo(archive, destination));
  }
  std::string contentOf(const std::string& name) {
    return platform::readFile(pn::join(destination, name), 16 << 20).value_or("(missing)");
  }
};

#ifndef _WIN32
// Python's zipfile packs a folder tree as archivers do, with folder entries.
bool zipTreeWithPython(const std::string& tree, const std::string& out) {
  const std::string script = R"(
import os, sys, zipfile
tree, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        for name in dirs + sorted(files):
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, tree))
)";
  const std::string scriptPath = pn::join(pn::parent(out), "zip_tree.py");
  if (!platform::writeFile(scriptPath, script)) return false;
  const std::string command = "python3 '" + scriptPath + "' '" + tree + "' '" + out + "'";
  return std::system(command.c_str()) == 0;
}
#endif

TEST_F(FFmpegArchiveTest, TakesOnlyTheTwoProgramsFromTheEssentialsBuild) {
  const std::string top = "ffmpeg-9.0.2-essentials_build/";
  const std::vector<test::ZipMember> members = {
      {top + "LICENSE", "GNU GENERAL PUBLIC LICENSE"},
      {top + "README.txt", "essentials"},
      {top + "bin/ffmpeg.exe", ffmpeg},
      {top + "bin/ffplay.exe", x64 + "ffplay"},
      {top + "bin/ffprobe.exe", ffprobe},
      {top + "doc/ffmpeg.html", "<html>"},
      {top + "presets/libvpx-1080p.ffpreset", "vcodec=libvpx"},
  };
#ifdef _WIN32
  ASSERT_TRUE(platform::writeFile(archive, test::makeZip(members).bytes));
#else
  const std::string tree = tmp / "tree";
  for (const auto& m : members) {
    const std::string path = pn::join(tree, m.name);
    ASSERT_TRUE(platform::createDirectories(pn::parent(path)));
    ASSERT_TRUE(platform::writeFile(path, m.data));
  }
  ASSERT_TRUE(zipTreeWithPython(tree, archive));
#endif
  ASSERT_EQ(errorOf(extractFFmpegTo(archive, destination)), "");
  EXPECT_EQ(sortedEntries(destination), (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
  EXPECT_EQ(contentOf("ffmpeg.exe"), ffmpeg);
  EXPECT_EQ(contentOf("ffprobe.exe"), ffprobe);

  // Again over the programs of the first run.
  ASSERT_EQ(errorOf(extractFFmpegTo(archive, destination)), "");
  EXPECT_EQ(sortedEntries(destination), (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
}

// Only the base name counts: folders, letter case, ".." and drive letters in
// a stored name never lead anywhere but the destination.
TEST_F(FFmpegArchiveTest, NamesAreReducedToTheLowerCaseBaseName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BIN/FFMPEG.EXE", "Bin\\FFprobe.Exe"},
      {"../../ffmpeg.exe", "C:\\..\\ffprobe.exe"},
      {"/etc/ffmpeg.exe", "bin\\..\\..\\..\\ffprobe.exe"},
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first + " " + second);
    EXPECT_EQ(extract(test::makeZip({{first, ffmpeg}, {second, ffprobe}})), "");
    EXPECT_EQ(sortedEntries(destination), (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
    EXPECT_EQ(contentOf("ffmpeg.exe"), ffmpeg);
    EXPECT_EQ(contentOf("ffprobe.exe"), ffprobe);
    EXPECT_EQ(sortedEntries(tmp.path()), (std::vector<std::string>{"bin", "ffmpeg.zip"}));
    EXPECT_FALSE(platform::pathExists(pn::join(pn::parent(tmp.path()), "ffmpeg.exe")));
    for (const auto& name : platform::folderEntries(destination)) {
      ASSERT_TRUE(platform::removeFile(pn::join(destination, name)));
    }
  }
}

TEST_F(FFmpegArchiveTest, BothProgramsExactlyOnce) {
  const std::vector<std::pair<std::string, std::vector<test::ZipMember>>> cases = {
      {"no ffprobe", {{"bin/ffmpeg.exe", ffmpeg}, {"bin/ffplay.exe", x64}}},
      {"ffmpeg twice",
       {{"bin/ffmpeg.exe", ffmpeg}, {"bin/ffprobe.exe", ffprobe}, {"old/ffmpeg.exe", ffmpeg}}},
      {"neither", {{"README.txt", "read me"}}},
      // Two entries, but the second overwrote the first and ffprobe is missing.
      {"ffmpeg twice, no ffprobe", {{"bin/ffmpeg.exe", ffmpeg}, {"BIN/FFMPEG.EXE", ffmpeg}}},
  };
  for (const auto& [what, members] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(extract(test::makeZip(members)), kBoth);
  }
}

TEST_F(FFmpegArchiveTest, UnsafeOrOversizedEntriesAreRefusedBeforeAnythingIsWritten) {
  auto declaring = [&](std::uint32_t size) {
    test::ZipLayout zip = test::makeZip({{"bin/ffmpeg.exe", ffmpeg}, {"bin/ffprobe.exe", ffprobe}});
    test::set32(zip.bytes, zip.centralAt[0] + 24, size);
    return zip;
  };
  const std::vector<std::pair<std::string, test::ZipLayout>> cases = {
      {"a folder", test::makeZip({{"bin/ffmpeg.exe/", "", false, 0x0314, 040755}})},
      {"a link", test::makeZip({{"bin/ffmpeg.exe", "ffmpeg.real", false, 0x0314, 0120777}})},
      {"declares one byte over 512 MiB", declaring(536870913)},
  };
  for (const auto& [what, zip] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(extract(zip), kUnsafe);
    EXPECT_TRUE(platform::folderEntries(destination).empty());
  }

  // Exactly 512 MiB passes the limits, and the reader then finds it shorter.
  EXPECT_EQ(extract(declaring(536870912)), "zip: entry is shorter than it declares");
  EXPECT_TRUE(platform::folderEntries(destination).empty());
}

// The limits on declared sizes, with sizes no test could write: 512 MiB
// for each FFmpeg program, 256 MiB for the runtime, 1 GiB together.
TEST(AdmitExecutableEntry, LimitsEachEntryAndTheirSum) {
  ZipEntry entry;
  entry.mode = 0100755;
  const auto& ffmpeg = ffmpegArchive();
  std::uint64_t sum = 0;
  entry.size = 536870912;
  EXPECT_TRUE(admitExecutableEntry(entry, sum, ffmpeg));
  EXPECT_TRUE(admitExecutableEntry(entry, sum, ffmpeg)) << "two of 512 MiB make exactly 1 GiB";
  entry.size = 1;
  EXPECT_EQ(errorOf(admitExecutableEntry(entry, sum, ffmpeg)), kUnsafe);

  sum = 0;
  entry.size = 536870913;
  EXPECT_EQ(errorOf(admitExecutableEntry(entry, sum, ffmpeg)), kUnsafe);

  sum = 0;
  entry.size = 268435456;
  EXPECT_TRUE(admitExecutableEntry(entry, sum, denoArchive()));
  entry.size = 268435457;
  EXPECT_EQ(errorOf(admitExecutableEntry(entry, sum, denoArchive())),
            "unsafe or oversized executable in the deno archive");
}

TEST_F(FFmpegArchiveTest, AFailureLeavesNoTemporaryFile) {
  std::string x86 = test::windowsX86Program();
  const test::ZipLayout good =
      test::makeZip({{"bin/ffmpeg.exe", ffmpeg}, {"bin/ffprobe.exe", ffprobe}});

  // A 32-bit program is refused by the Windows x64 check, on every system.
  EXPECT_EQ(extract(test::makeZip({{"bin/ffmpeg.exe", x86}, {"bin/ffprobe.exe", ffprobe}})),
            "download is not a valid Windows x64 executable");
  EXPECT_TRUE(platform::folderEntries(destination).empty());

  test::ZipLayout damaged = good;
  test::set32(damaged.bytes, damaged.centralAt[0] + 16, 1234);
  EXPECT_EQ(extract(damaged), "zip: checksum error");
  EXPECT_TRUE(platform::folderEntries(destination).empty());

  EXPECT_EQ(extract({"not an archive"}), "zip: not a valid zip file");

  // Writing the copy, and putting it in place.
  using platform::faults::Operation;
  for (Operation op : {Operation::writeOpenFile, Operation::replaceFile}) {
    SCOPED_TRACE(std::string(platform::faults::name(op)));
    platform::faults::failNth(op, 1, "the disk went away");
    EXPECT_EQ(extract(good), "the disk went away");
    EXPECT_TRUE(platform::folderEntries(destination).empty());
  }
}

// The runtime's archive holds one program for the system it runs on: it is
// taken from wherever it lies, made runnable, and one built for another
// system is refused.
TEST(DenoArchiveTest, TakesTheOneProgramAndOnlyOneThatRunsHere) {
  test::TempDir tmp;
  const std::string archive = tmp / "deno.zip";
  const std::string destination = tmp / "bin";
  ASSERT_TRUE(platform::createDirectories(destination));
  const bool windows = pn::native() == pn::Flavour::windows;
  const std::string name = windows ? "deno.exe" : "deno";
  const std::string deno =
      platform::readFile(pn::join(test::helperDir(), ORL_FAKE_DENO_NAME), 64 << 20).value_or("");
  ASSERT_FALSE(deno.empty());
  // On Linux a Windows program stands for the other system's; under
  // Windows an ELF file (the stand-in yt-dlp's bytes are not at hand, so a
  // bare header does).
  const std::string otherSystems = windows ? std::string(
                                                 "\x7f"
                                                 "ELF\x02\x01\x01",
                                                 7) +
                                                 std::string(57, '\0')
                                           : test::windowsX64Program();
  struct Case {
    const char* what;
    std::vector<test::ZipMember> members;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"as released", {{name, deno, true, 0x0314, 0100755}}, ""},
      {"in a folder, beside other files",
       {{"LICENSE.md", "MIT"}, {"deno-2.9.5/" + name, deno}, {"deno-2.9.5/denort", deno}},
       ""},
      {"built for another system",
       {{name, otherSystems}},
       windows ? "download is not a valid Windows executable"
               : "download is not a valid Linux executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.members[0].data.empty()) continue;  // no Windows program was built
    ASSERT_TRUE(platform::writeFile(archive, test::makeZip(c.members).bytes));
    EXPECT_EQ(errorOf(extractTool(archive, destination, denoArchive())), c.error);
    if (!c.error.empty()) {
      EXPECT_TRUE(platform::folderEntries(destination).empty());
      continue;
    }
    EXPECT_EQ(platform::folderEntries(destination), std::vector<std::string>{name});
    const std::string program = pn::join(destination, name);
    EXPECT_EQ(platform::readFile(program, 64 << 20).value_or(""), deno);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(program).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
#endif
    ASSERT_TRUE(platform::removeFile(program));
  }
}

}  // namespace
}  // namespace orl::setup
