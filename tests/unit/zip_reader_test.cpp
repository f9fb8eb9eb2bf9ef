/*
 * Builds zip archives in memory, writes them to a temporary folder, opens them with ZipArchive and
 * compares entries, contents or error messages with the expected ones. Faults in the layout, such
 * as a directory that does not fit or entries that overlap, are expected when the archive is
 * opened, while a wrong size, checksum or method shows only when that entry is read. To damage an
 * archive, the tests patch a copy of a valid one at offsets recorded in its ZipLayout.
 */
#include "setup/zip_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace orl::setup {
namespace {

using test::makeZip;
using test::set32;
using Layout = test::ZipLayout;

struct ZipReaderTest : ::testing::Test {
  test::TempDir tmp;
  std::string path = tmp / "a.zip";

  // Every call overwrites the same file, so finish with one archive before opening the next. The
  // write is checked with EXPECT because ASSERT can only be used in a function returning void.
  Result<ZipArchive> openBytes(const std::string& bytes) {
    EXPECT_TRUE(platform::writeFile(path, bytes));
    return ZipArchive::open(path);
  }
  // The whole content of the entry, or the read's error.
  Result<std::string> content(ZipArchive& archive, const ZipEntry& entry,
                              std::uint64_t maxBytes = 1 << 30) {
    std::string got;
    // Pieces are appended in the order they arrive, each at most 64 KiB, so an entry larger than
    // that takes several calls.
    auto read = archive.read(entry, maxBytes, [&](std::span<const char> piece) -> Result<void> {
      EXPECT_LE(piece.size(), 64u * 1024);
      got.append(piece.data(), piece.size());
      return {};
    });
    if (!read) return std::unexpected(read.error());
    // The returned count must be the bytes handed over, which under a cap is less than the entry's
    // size.
    EXPECT_EQ(*read, got.size());
    return got;
  }
};

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedEntriesWithTheirKinds) {
  std::string big(300 * 1024, '\0');
  // The pattern repeats only every 251 bytes, out of step with 64 KiB pieces, so a lost, repeated
  // or swapped piece changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  const Layout zip = makeZip({{"ffmpeg-9/bin/ffmpeg.exe", big},
                              {"ffmpeg-9/README.txt", "read me", false},
                              {"ffmpeg-9/bin/", "", false, 0x0314, 040755},
                              {"ffmpeg-9/bin/link", "target", false, 0x0314, 0120777},
                              {"DOS\\FILE.EXE", "dos", false, 0x0014, 0}},
                             "a comment");
  auto archive = openBytes(zip.bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  const auto& e = archive->entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].name, "ffmpeg-9/bin/ffmpeg.exe");
  EXPECT_EQ(e[0].size, big.size());
  std::vector<bool> regular;
  for (const auto& entry : e) regular.push_back(entry.isRegularFile());
  // The directory and the symbolic link are not regular files; the last entry carries no Unix mode
  // and still counts as one.
  EXPECT_EQ(regular, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(content(*archive, e[0]).value_or("failed"), big);
  EXPECT_EQ(content(*archive, e[1]).value_or("failed"), "read me");
  EXPECT_EQ(content(*archive, e[4]).value_or("failed"), "dos");
  // A cap hands over only that much, still checking the whole entry.
  EXPECT_EQ(content(*archive, e[0], 100).value_or("failed"), big.substr(0, 100));
}

// Every lie an archive can tell ends in a sentence, never a crash, a hang
// or a read outside the file.
TEST_F(ZipReaderTest, HostileArchivesAreRefused) {
  const std::string data(100000, 'x');
  // The first entry is deflated and the second stored. Read errors are tested on the first only,
  // so those cases must patch its headers or data.
  const Layout good = makeZip({{"bin/ffmpeg.exe", data}, {"bin/ffprobe.exe", "probe", false}});
  struct Case {
    std::string what;
    std::string bytes;
    std::string openError;  // empty: it opens, and reading the first entry fails
    std::string readError;
  };
  std::vector<Case> cases;
  auto mutated = [&](auto change) {
    std::string bytes = good.bytes;
    change(bytes);
    return bytes;
  };
  cases.push_back({"empty file", "", "zip: not a valid zip file", ""});
  cases.push_back(
      {"truncated", good.bytes.substr(0, good.bytes.size() / 2), "zip: not a valid zip file", ""});
  cases.push_back({"count larger than the directory", mutated([&](std::string& b) {
                     // Offsets 8 and 10 of the end record hold the entry counts. Forty directory
                     // headers of at least 46 bytes need 1840 bytes, far more than two entries
                     // take.
                     b[good.endAt + 8] = 40;
                     b[good.endAt + 10] = 40;
                   }),
                   "zip: the central directory does not fit in the file", ""});
  cases.push_back({"directory offset past the end record",
                   mutated([&](std::string& b) { set32(b, good.endAt + 16, 0x7fffff); }),
                   "zip: the central directory does not fit in the file", ""});
  cases.push_back({"entry data running into the directory",
                   mutated([&](std::string& b) { set32(b, good.centralAt[0] + 20, 0x7fffff); }),
                   "zip: an entry lies outside the archive's data", ""});
  cases.push_back({"two names for the same bytes",
                   mutated([&](std::string& b) { set32(b, good.centralAt[1] + 42, 0); }),
                   "zip: entries overlap", ""});
  // The size at offset 24 of the directory header is changed from 100000 to 1000, which can only
  // be found out by inflating.
  cases.push_back({"declares fewer bytes than it inflates to",
                   mutated([&](std::string& b) { set32(b, good.centralAt[0] + 24, 1000); }), "",
                   "zip: entry is larger than it declares"});
  cases.push_back({"declares more bytes than it inflates to",
                   mutated([&](std::string& b) { set32(b, good.centralAt[0] + 24, 200000); }), "",
                   "zip: entry is shorter than it declares"});
  cases.push_back({"wrong checksum",
                   mutated([&](std::string& b) { set32(b, good.centralAt[0] + 16, 1234); }), "",
                   "zip: checksum error"});
  cases.push_back({"damaged deflate data", mutated([&](std::string& b) {
                     // The data starts 44 bytes into the entry: a 30-byte local header and the
                     // 14-byte name. Both expected errors are empty, so the read must fail but its
                     // message is left open.
                     for (std::size_t i = 0; i < 40; ++i) b[good.localAt[0] + 44 + i] ^= 0x5a;
                   }),
                   "", ""});
  cases.push_back({"local header missing",
                   mutated([&](std::string& b) { set32(b, good.localAt[0], 0); }),
                   "zip: invalid local file header", ""});
  // The first entry's local name or extra field, longer than the central
  // directory says, moves its data to where the second's lies: both names
  // would read the same bytes.
  const std::string payload(64, 'p');
  // Both payloads are the same and stored, so size and checksum would still match after the shift;
  // only the overlap check can refuse these archives.
  const Layout twins =
      makeZip({{"bin/ffmpeg.exe", payload, false}, {"bin/ffprobe.exe", payload, false}});
  const auto twinsWith = [&](std::uint16_t nameLength, std::uint16_t extraLength) {
    std::string bytes = twins.bytes;
    for (const auto& [at, value] : {std::pair{26u, nameLength}, std::pair{28u, extraLength}}) {
      // Zip fields are little-endian, so the low byte goes first.
      bytes[twins.localAt[0] + at] = static_cast<char>(value & 0xff);
      bytes[twins.localAt[0] + at + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
  };
  // The distance from the first entry's data to the second's. With the entries packed back to
  // back, the second header is at 30 + 14 + 64 = 108 and its data at 108 + 45 = 153, so the result
  // is 153 - 44 = 109.
  const auto toSecondData =
      static_cast<std::uint16_t>(twins.localAt[1] + 30 + 15 - (twins.localAt[0] + 30 + 14));
  cases.push_back({"a local extra field reaching into the next entry", twinsWith(14, toSecondData),
                   "zip: entries overlap", ""});
  // Here the name length absorbs the whole shift: 14 + 109 = 123, and 30 + 123 is again 153.
  cases.push_back({"a local name reaching into the next entry",
                   twinsWith(static_cast<std::uint16_t>(14 + toSecondData), 0),
                   "zip: entries overlap", ""});
  cases.push_back({"unknown method",
                   mutated([&](std::string& b) { b[good.centralAt[0] + 10] = 14; }), "",
                   "zip: unsupported compression algorithm"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = openBytes(c.bytes);
    if (!c.openError.empty()) {
      // An archive that opens by mistake is reported as "opened", since error() may not be called
      // on a result that holds a value.
      EXPECT_EQ(archive ? "opened" : archive.error().message, c.openError);
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().message;
    auto read = content(*archive, archive->entries().at(0));
    ASSERT_FALSE(read);
    if (!c.readError.empty()) {
      EXPECT_EQ(read.error().message, c.readError);
    }
  }
}

// A comment can hold bytes that look like an end record pointing anywhere:
// the record whose comment reaches the end of the file is the real one.
TEST_F(ZipReaderTest, AFakeEndRecordInTheCommentIsNotTaken) {
  const Layout inner = makeZip({{"fake.exe", "fake"}});
  std::string fake = inner.bytes.substr(inner.endAt);  // an end record with no comment
  set32(fake, 16, 0);                                  // pointing at the start of the file
  // The fake record becomes the last bytes of the file, so a search going backwards from the end
  // meets it before the real one.
  const Layout zip = makeZip({{"bin/ffmpeg.exe", "real"}}, fake);
  auto archive = openBytes(zip.bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(archive->entries()[0].name, "bin/ffmpeg.exe");
}

// Downloads live under the user's folders, whose names may be in any script.
TEST_F(ZipReaderTest, OpensAnArchiveUnderANonAsciiName) {
  // The name is spelled as UTF-8 bytes. A hex escape runs on through any hex digits, so a letter
  // from a to f right after one would be swallowed; the r and the dot here are not.
  const std::string named = tmp / "\xC3\x84rchiv \xE6\x96\x87.zip";  // Ärchiv 文.zip
  ASSERT_TRUE(platform::writeFile(named, makeZip({{"bin/ffmpeg.exe", "exe"}}).bytes));
  auto archive = ZipArchive::open(named);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(content(*archive, archive->entries().at(0)).value_or("failed"), "exe");
  EXPECT_FALSE(ZipArchive::open(tmp / "missing.zip"));
}

}  // namespace
}  // namespace orl::setup
