/*
 * Checks the remembered output folder and the stored agreement against real files in a temporary
 * folder. loadConfig takes the folder from the current file, then the legacy file, then a
 * fallback, while setFolder creates the folder and writes the current file. The tests that set a
 * folder load first, so there is a known folder to compare with after a refusal. The agreement
 * takes its own path: writeAgreement stores what agreementRecord builds, and agreementAccepted
 * judges the file. Both files share the application folder, so one test makes their writes fail
 * side by side.
 */
#include "core/settings.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/testing/fault_injection_control.h"
#include "support/test_support.h"

namespace orl::core {
namespace {

namespace pn = orl::pathnames;

// The members are built in the order they are declared: paths needs tmp, and output needs paths.
struct SettingsFixture : ::testing::Test {
  test::TempDir tmp;
  Paths paths = resolvePaths(tmp / "local", tmp / "roaming", "icon");
  OutputFolder output{paths};
  // Not created here; the load that falls back to it has to create it.
  std::string fallback = tmp / "Downloads";

  // Creates the parent first, since the folders below tmp do not exist at the start. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::createDirectories(pn::parent(path)));
    ASSERT_TRUE(platform::writeFile(path, text));
  }
  bool isDir(const std::string& path) {
    auto info = platform::statNoFollow(path);
    return info && info->exists && info->isDirectory;
  }
  std::string read(const std::string& path) {
    // A visible text instead of "", so that an unreadable file cannot pass for an empty one.
    return platform::readFile(path, 1024).value_or("<unreadable>");
  }
  // What a write left in the application folder besides the two files.
  std::vector<std::string> strayFiles() {
    std::vector<std::string> stray;
    for (const std::string& name : platform::folderEntries(paths.appDir)) {
      if (name != "outdir.txt" && name != "agreement.json") stray.push_back(name);
    }
    return stray;
  }
  // The injected faults are held outside the fixture, so a test that ends early would otherwise
  // pass them on to the next one.
  void TearDown() override { platform::faults::clear(); }
};

TEST_F(SettingsFixture, LoadConfigReadsTrimmedFileThenLegacyThenDefault) {
  const std::string chosen = tmp / "chosen folder";
  struct Case {
    const char* name;
    // No value means the file is absent, which is not the same as a file that is there but blank.
    std::optional<std::string> current, legacy;
    std::string expected;
  };
  // The legacy file counts only when the current one is absent. With " \r\n" in the current file
  // and a valid legacy path, the result is still the fallback.
  const std::vector<Case> cases = {
      {"neither file", std::nullopt, std::nullopt, fallback},
      {"crlf", chosen + "\r\n", std::nullopt, chosen},
      {"spaces, no line end", "  " + chosen + " \t", std::nullopt, chosen},
      {"white space only", " \r\n", chosen, fallback},
      {"legacy only", std::nullopt, chosen + "\r\n", chosen},
      {"current wins", chosen, tmp / "other", chosen},
      {"cannot be created", (tmp / "a-file") + "/sub", std::nullopt, fallback},
  };
  // A plain file, so that the folder "a-file/sub" cannot be created and the load has to fall back.
  write(tmp / "a-file", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::removeFile(paths.outdirFile);
    (void)platform::removeFile(paths.legacyOutdirFile);
    if (c.current) write(paths.outdirFile, *c.current);
    if (c.legacy) write(paths.legacyOutdirFile, *c.legacy);
    output.loadConfig(fallback);
    EXPECT_EQ(output.folder(), c.expected);
    // Loading also creates the folder it settles on.
    EXPECT_TRUE(isDir(c.expected));
  }
}

TEST_F(SettingsFixture, LegacyValueIsNotCopiedToTheCurrentFile) {
  write(paths.legacyOutdirFile, tmp / "legacy-choice");
  output.loadConfig(fallback);
  EXPECT_EQ(output.folder(), tmp / "legacy-choice");
  // Loading only reads; the legacy choice stays where it was.
  EXPECT_FALSE(platform::pathExists(paths.outdirFile));
}

TEST_F(SettingsFixture, SetOutCreatesFolderAndRemembersIt) {
  output.loadConfig(fallback);
  const std::string next = pn::join(tmp / "new", "nested");
  ASSERT_TRUE(output.setFolder(next));
  EXPECT_TRUE(isDir(next));
  EXPECT_EQ(output.folder(), next);
  // Stored with a line end, which loading trims off again.
  EXPECT_EQ(read(paths.outdirFile), next + "\r\n");

  // A second object knows nothing of the first one's choice, so it can only have it from the file.
  OutputFolder reloaded{paths};
  reloaded.loadConfig(fallback);
  EXPECT_EQ(reloaded.folder(), next);

  // A second choice replaces the file whole and leaves nothing beside it.
  ASSERT_TRUE(output.setFolder(tmp / "again"));
  // This path is shorter than the first, so a remainder of the old text would show.
  EXPECT_EQ(read(paths.outdirFile), (tmp / "again") + "\r\n");
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// Both files are written beside themselves and then put in place, so a
// write that fails at any step leaves the old file whole and nothing else.
TEST_F(SettingsFixture, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  using namespace std::chrono;
  using platform::faults::Operation;
  output.loadConfig(fallback);
  ASSERT_TRUE(output.setFolder(tmp / "first"));
  const auto accepted = sys_days{2026y / November / 1};
  ASSERT_TRUE(writeAgreement(paths, accepted));
  const std::string outdirBefore = read(paths.outdirFile);
  const std::string agreementBefore = read(paths.agreementFile);

  for (Operation step : {Operation::writeFile, Operation::replaceFile}) {
    SCOPED_TRACE(platform::faults::name(step));
    // Makes the next operation of this kind fail. It is set again before writeAgreement because
    // setFolder has used up the first one.
    platform::faults::failNth(step, 1);
    EXPECT_FALSE(output.setFolder(tmp / "second"));
    platform::faults::failNth(step, 1);
    // A day later than the stored record, so a write that got through would change the text
    // compared below.
    EXPECT_FALSE(writeAgreement(paths, accepted + days{1}));
    platform::faults::clear();

    EXPECT_EQ(read(paths.outdirFile), outdirBefore);
    EXPECT_EQ(read(paths.agreementFile), agreementBefore);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
  }
}

TEST_F(SettingsFixture, SetOutThatCannotCreateChangesNothing) {
  output.loadConfig(fallback);
  write(tmp / "blocker", "x");
  // A folder cannot be made below a plain file. Creation comes before anything is remembered, so
  // both the folder in use and the file stay as they were.
  EXPECT_FALSE(output.setFolder((tmp / "blocker") + "/sub"));
  EXPECT_EQ(output.folder(), fallback);
  EXPECT_FALSE(platform::pathExists(paths.outdirFile));
}

TEST_F(SettingsFixture, SetOutRefusesALinkedApplicationFolder) {
  const std::string elsewhere = tmp / "elsewhere";
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  ASSERT_TRUE(platform::createDirectories(tmp / "local"));
  // The application folder's own name becomes a link to another folder. Where links cannot be made
  // there is nothing to test.
  if (!platform::createSymlink(elsewhere, paths.appDir, true)) GTEST_SKIP() << "no symlinks here";
  output.loadConfig(fallback);
  EXPECT_FALSE(output.setFolder(tmp / "x"));
  EXPECT_EQ(output.folder(), fallback);
  // Nothing was written through the link either.
  EXPECT_FALSE(platform::pathExists(pn::join(elsewhere, "outdir.txt")));
}

TEST_F(SettingsFixture, AgreementCountsOnlyTheCurrentVersion) {
  // The text must be one whole JSON object whose version is the string "v1", compared with letter
  // case. Other fields and their order do not matter, but text after the object spoils it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"version":"v1"})", true},
      {R"({"acceptedAt":"2026-01-01T00:00:00Z","version":"v1","extra":1})", true},
      {R"({"version":"V1"})", false},
      {R"({"version":"v2"})", false},
      {R"({"version":1})", false},
      {R"(["version","v1"])", false},
      {R"({"version":"v1"} trailing)", false},
      {"", false},
      {"null", false},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text);
    write(paths.agreementFile, text);
    EXPECT_EQ(agreementAccepted(paths.agreementFile), accepted);
  }
  (void)platform::removeFile(paths.agreementFile);
  // A missing file counts as not accepted, like an unreadable record.
  EXPECT_FALSE(agreementAccepted(paths.agreementFile));
}

TEST_F(SettingsFixture, AgreementRecordHasItsExactForm) {
  using namespace std::chrono;
  // The 999 ms show that the fraction is cut off, not rounded: the record says 07:08:09, not
  // 07:08:10. The one-digit day and times show the padding with zeros.
  const auto moment = sys_days{2026y / December / 5} + 7h + 8min + 9s + 999ms;
  EXPECT_EQ(agreementRecord(moment), R"({"acceptedAt":"2026-12-05T07:08:09Z","version":"v1"})");
  ASSERT_TRUE(writeAgreement(paths, moment));
  // The file holds the record alone, without the line end that outdir.txt gets.
  EXPECT_EQ(platform::readFile(paths.agreementFile, 1024).value_or(""), agreementRecord(moment));
  EXPECT_TRUE(agreementAccepted(paths.agreementFile));
}

}  // namespace
}  // namespace orl::core
