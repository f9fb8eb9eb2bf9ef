// Replacing one tool file: the platform moves, and a single replacement
// keeping a backup until it has succeeded.

#include "setup/replace_one.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/result_checks.h"
#include "support/test_support.h"
#include "unit/replacement_fixture.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

using orl::test::errorOf;

TEST_F(ReplacementTest, ReplaceKeepingBackupMovesAndKeepsThePreviousContent) {
  const std::string source = tmp / "new", target = tmp / "tool", backup = tmp / "backup";
  ASSERT_TRUE(platform::writeFile(source, "new"));
  ASSERT_TRUE(platform::writeFile(target, "old"));
  ASSERT_EQ(errorOf(replaceKeepingBackup(source, target, backup)), "");
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(contentOf(backup), "old");
  EXPECT_FALSE(platform::pathExists(source));

  // A missing replacement changes nothing and leaves no backup behind.
  ASSERT_TRUE(platform::removeFile(backup));
  // The name is freed above, so a backup made by this failing call would show in the last check.
  const std::string error = errorOf(replaceKeepingBackup(tmp / "gone", target, backup));
  // Only the start is compared, because the rest of the sentence describes the system's own error.
  EXPECT_TRUE(error.starts_with("ReplaceFileW failed: ")) << error;
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_FALSE(platform::pathExists(backup));

#ifndef _WIN32
  // The backup name must be free: an existing file there is never lost.
  ASSERT_TRUE(platform::writeFile(source, "newer"));
  ASSERT_TRUE(platform::writeFile(backup, "someone's"));
  EXPECT_EQ(errorOf(replaceKeepingBackup(source, target, backup)),
            "ReplaceFileW failed: file exists");
  EXPECT_EQ(contentOf(backup), "someone's");
  EXPECT_EQ(contentOf(target), "new");
#endif
}

TEST_F(ReplacementTest, ReplaceKeepingBackupWithoutBackupNeverReplaces) {
  const std::string source = tmp / "new", target = tmp / "tool";
  ASSERT_TRUE(platform::writeFile(source, "new"));
  // An empty backup name asks for a plain move, which succeeds only while the target does not
  // exist.
  ASSERT_EQ(errorOf(replaceKeepingBackup(source, target, "")), "");
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_FALSE(platform::pathExists(source));

  ASSERT_TRUE(platform::writeFile(source, "newer"));
  // The target exists now and no backup name is given, so the call must refuse instead of
  // overwriting. Both files keep their content.
  const std::string error = errorOf(replaceKeepingBackup(source, target, ""));
  EXPECT_TRUE(error.starts_with("MoveFileExW failed: ")) << error;
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(contentOf(source), "newer");
}

TEST_F(ReplacementTest, ReplaceOneUsesAFreshBackupNameAndRemovesIt) {
  const std::string folder = tmp / "bin";
  const std::string target = pn::join(folder, "yt-dlp.exe");
  ASSERT_TRUE(platform::createDirectories(folder));

  // Nothing to keep: a plain move.
  ASSERT_TRUE(platform::writeFile(tmp / "first", "first"));
  ASSERT_EQ(errorOf(replaceOne(tmp / "first", target)), "");
  ASSERT_EQ(calls.size(), 1u);
  // With no previous file there is nothing to back up, so replaceOne passes an empty name.
  EXPECT_EQ(calls[0].backup, "");
  EXPECT_EQ(contentOf(target), "first");

  ASSERT_TRUE(platform::writeFile(tmp / "second", "second"));
  ASSERT_EQ(errorOf(replaceOne(tmp / "second", target)), "");
  ASSERT_EQ(calls.size(), 2u);
  // The backup lies in the target's own folder, so keeping it is a rename within one folder. Only
  // the prefix of its name is checked, as the rest is chosen afresh.
  EXPECT_EQ(pn::parent(calls[1].backup), folder);
  EXPECT_TRUE(pn::baseName(calls[1].backup).starts_with(".orl-previous-")) << calls[1].backup;
  EXPECT_EQ(contentOf(target), "second");
  // The backup is removed once the replacement has succeeded, leaving the tool alone in its
  // folder.
  EXPECT_EQ(platform::folderEntries(folder), std::vector<std::string>{"yt-dlp.exe"});

  // A failed replacement is reported as it is, with both files intact.
  failing = {3};
  ASSERT_TRUE(platform::writeFile(tmp / "third", "third"));
  EXPECT_EQ(errorOf(replaceOne(tmp / "third", target)), "injected failure 3");
  EXPECT_EQ(contentOf(target), "second");
  EXPECT_EQ(contentOf(tmp / "third"), "third");
}

TEST_F(ReplacementTest, ReplaceOnePutsTheOldContentBackWhateverAFailureLeft) {
  const std::string folder = tmp / "bin";
  const std::string target = pn::join(folder, "yt-dlp.exe");
  ASSERT_TRUE(platform::createDirectories(folder));
  for (const auto& [what, leaves] : kHalfDone) {
    SCOPED_TRACE(what);
    // Each case makes its replacement as call 1, the only number halfDone names.
    calls.clear();
    halfDone = {{1, leaves}};
    ASSERT_TRUE(platform::writeFile(target, "old"));
    ASSERT_TRUE(platform::writeFile(tmp / "new", "new"));
    EXPECT_EQ(errorOf(replaceOne(tmp / "new", target)), "half-done failure 1");
    // The way back differs by case. With targetAtBackup the target is missing and must return from
    // the backup name; with copyAtBackup it never left, and only the extra copy has to go.
    EXPECT_EQ(contentOf(target), "old");
    // Neither a backup nor a copy may stay beside the tool, whichever state the failure left.
    EXPECT_EQ(platform::folderEntries(folder), std::vector<std::string>{"yt-dlp.exe"});
  }
}

}  // namespace
}  // namespace orl::setup
