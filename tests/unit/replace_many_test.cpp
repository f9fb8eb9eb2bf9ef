// Replacing several tool files as one change, with rollback, and putting
// back what a change cut short left.

#include "setup/replace_many.h"

#include <map>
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
// The error of a ReplaceResult wraps its cause beside restored and backupFolder, so the message
// sits one level deeper than in a plain result. Success reads as "", which lets one EXPECT_EQ
// cover both outcomes.
std::string errorOf(const ReplaceResult& r) { return r ? "" : r.error().cause.message; }

// The application folder of setup: four staged files beside the tools.
struct ReplaceFilesTest : ReplacementTest {
  // A folder below tmp, not tmp itself: the backup folders are made beside it, where
  // backupFolders() looks, and reset() can remove it without touching them.
  const std::string app = tmp / "app";
  const std::string staging = pn::join(app, "staging");
  const std::string bin = pn::join(app, "bin");
  // Kept in byte order. The staged paths share one prefix, so a std::map walks them in this same
  // order, and index i here is also the position of the move in calls and the name of its backup.
  static inline const std::vector<std::string> kNames = {"ffmpeg.exe", "ffprobe.exe",
                                                         "installed.flag", "yt-dlp.exe"};

  void SetUp() override {
    // Installs the recording function. Without it calls would stay empty and failing would have no
    // effect.
    ReplacementTest::SetUp();
    ASSERT_TRUE(platform::createDirectories(staging));
    ASSERT_TRUE(platform::createDirectories(bin));
  }
  std::string stagedPath(const std::string& name) const { return pn::join(staging, name); }
  std::string finalPath(const std::string& name) const { return pn::join(bin, name); }
  // Stages "new <name>" for each name; an existing final holds "old <name>".
  std::map<std::string, std::string> stage(const std::vector<std::string>& names,
                                           const std::vector<std::string>& existing) {
    // Staged path to final path, the form replaceFiles takes. The files are written directly and
    // not through the replacement reference, so staging adds nothing to calls.
    std::map<std::string, std::string> map;
    for (const std::string& name : names) {
      EXPECT_TRUE(platform::writeFile(stagedPath(name), "new " + name));
      map[stagedPath(name)] = finalPath(name);
    }
    for (const std::string& name : existing) {
      EXPECT_TRUE(platform::writeFile(finalPath(name), "old " + name));
    }
    return map;
  }
  // Gives bare names, not paths; join them with tmp before opening anything inside.
  std::vector<std::string> backupFolders() const {
    return entriesStartingWith(tmp.path(), ".orl-update-backup-");
  }
  // The finals a pending restore may write. All four are listed, also in tests that stage fewer.
  std::vector<std::string> finals() const {
    std::vector<std::string> paths;
    for (const std::string& name : kNames) paths.push_back(finalPath(name));
    return paths;
  }
  // An empty application folder again.
  void reset() {
    // The fixture numbers a call by the size of calls, so clearing it makes failing and halfDone
    // count from 1 again. Backup folders lie outside app and are not removed here.
    calls.clear();
    ASSERT_TRUE(platform::removeTree(app));
    ASSERT_TRUE(platform::createDirectories(staging));
    ASSERT_TRUE(platform::createDirectories(bin));
  }
};

TEST_F(ReplaceFilesTest, AnEmptyChangeTouchesNothing) {
  EXPECT_EQ(errorOf(replaceFiles(app, {})), "");
  // The listing is of the parent, so a backup folder left for an empty change would show beside
  // "app".
  EXPECT_EQ(platform::folderEntries(tmp.path()), std::vector<std::string>{"app"});
}

TEST_F(ReplaceFilesTest, ReplacesInByteOrderKeepingBackupsByPosition) {
  const auto map = stage(kNames, {"yt-dlp.exe"});
  ASSERT_EQ(errorOf(replaceFiles(app, map)), "");

  ASSERT_EQ(calls.size(), 4u);
  // One call for each file, in the order of kNames, although only the last one has a previous file
  // to keep.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(calls[i].source, stagedPath(kNames[i]));
    EXPECT_EQ(calls[i].target, finalPath(kNames[i]));
    EXPECT_EQ(contentOf(finalPath(kNames[i])), "new " + kNames[i]);
  }
  // Only the existing one is kept, under its position in the order.
  EXPECT_EQ(calls[0].backup, "");
  // yt-dlp.exe is the fourth move, so its backup is named "3". The name counts all moves, not just
  // those with a backup; by the latter count it would be "0".
  EXPECT_EQ(pn::baseName(calls[3].backup), "3");
  // The backup is <tmp>/<backup folder>/3, so two steps up lead to tmp, beside the application
  // folder.
  EXPECT_EQ(pn::parent(pn::parent(calls[3].backup)), tmp.path());
  EXPECT_TRUE(platform::folderEntries(staging).empty());
  EXPECT_TRUE(backupFolders().empty());
}

TEST_F(ReplaceFilesTest, AFailedMoveRestoresTheReplacedFilesLatestFirst) {
  const auto map = stage(kNames, {"ffmpeg.exe", "ffprobe.exe", "installed.flag"});
  // Call 3 is the move of installed.flag. It fails before anything moves, so two replaced files
  // are left to restore and yt-dlp.exe is never tried.
  failing = {3};
  EXPECT_EQ(errorOf(replaceFiles(app, map)), "injected failure 3");

  // Three moves and two restores. The restores go through the same reference, which is why they
  // are recorded as calls[3] and calls[4].
  ASSERT_EQ(calls.size(), 5u);
  const std::string folder = pn::parent(calls[0].backup);
  EXPECT_EQ(calls[3].source, pn::join(folder, "1"));
  EXPECT_EQ(calls[3].target, finalPath("ffprobe.exe"));
  // In a restore the backup is the source and the final is the target. The new file still occupies
  // the final, so it is moved aside to a scratch name carrying the same position.
  EXPECT_EQ(calls[3].backup, pn::join(folder, "rollback-1"));
  EXPECT_EQ(calls[4].source, pn::join(folder, "0"));
  EXPECT_EQ(calls[4].target, finalPath("ffmpeg.exe"));
  EXPECT_EQ(calls[4].backup, pn::join(folder, "rollback-0"));
  for (const char* name : {"ffmpeg.exe", "ffprobe.exe", "installed.flag"}) {
    EXPECT_EQ(contentOf(finalPath(name)), "old " + std::string(name));
  }
  // It was never moved in, and it had no earlier version to put back.
  EXPECT_FALSE(platform::pathExists(finalPath("yt-dlp.exe")));
  // Everything was undone, so the backups (and the scratch names) are gone.
  EXPECT_TRUE(backupFolders().empty());
}

TEST_F(ReplaceFilesTest, AFailedMoveRemovesTheFilesItCreated) {
  const auto map = stage(kNames, {});
  failing = {3};
  EXPECT_EQ(errorOf(replaceFiles(app, map)), "injected failure 3");
  // No final existed before, so there is nothing to restore: the two created files are removed
  // without going through the reference, and the count stays at three.
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_TRUE(platform::folderEntries(bin).empty());
  EXPECT_TRUE(backupFolders().empty());
}

// Whatever a failed replacement left, in the change or in its rollback,
// the previous files end up back and the backup folder goes.
TEST_F(ReplaceFilesTest, AHalfDoneReplacementIsUndoneWhateverItLeft) {
  struct Case {
    std::string what;
    // Both sets are keyed by call number from 1. The fixture looks in halfDone first, so a number
    // in both would count as half-done.
    std::set<std::size_t> failing;
    std::map<std::size_t, Leaves> halfDone;
    std::string error;
  };
  std::vector<Case> cases;
  for (const auto& [what, leaves] : kHalfDone) {
    // The third move is that of installed.flag, which has a previous file. With targetAtBackup,
    // for example, its final is missing and the old content lies under "2", so undoing must cover
    // the failed move as well as the two finished ones.
    cases.push_back({std::string("third move: ") + what, {}, {{3, leaves}}, "half-done failure 3"});
  }
  // The first restore (of ffprobe.exe) moves it aside, then fails.
  cases.push_back({"first restore: target under the backup name",
                   {3},
                   {{4, Leaves::targetAtBackup}},
                   "injected failure 3"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    failing = c.failing;
    halfDone = c.halfDone;
    const auto map = stage(kNames, {"ffmpeg.exe", "ffprobe.exe", "installed.flag"});
    const auto result = replaceFiles(app, map);
    // The error stays that of the move which stopped the change. In the last case call 4 fails
    // too, yet "injected failure 3" is reported.
    EXPECT_EQ(errorOf(result), c.error);
    // The restored flag tells the caller that every previous file is back, even though the change
    // itself failed.
    EXPECT_TRUE(!result && result.error().restored);
    for (const char* name : {"ffmpeg.exe", "ffprobe.exe", "installed.flag"}) {
      EXPECT_EQ(contentOf(finalPath(name)), "old " + std::string(name));
    }
    EXPECT_FALSE(platform::pathExists(finalPath("yt-dlp.exe")));
    EXPECT_TRUE(backupFolders().empty());
  }
}

TEST_F(ReplaceFilesTest, ARestoreThatFailsKeepsTheBackupFolderUntilALaterFinish) {
  const auto map = stage(kNames, {"ffmpeg.exe", "ffprobe.exe"});
  failing = {3, 4};  // the third move, then the first restore (of ffprobe.exe)
  const auto result = replaceFiles(app, map);
  EXPECT_EQ(errorOf(result), "injected failure 3");

  // The fifth call is the restore of ffmpeg.exe: a restore that fails does not stop the ones after
  // it.
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(contentOf(finalPath("ffmpeg.exe")), "old ffmpeg.exe");
  EXPECT_EQ(contentOf(finalPath("ffprobe.exe")), "new ffprobe.exe");
  const auto folders = backupFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = tmp / folders[0];
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().restored);
  EXPECT_EQ(result.error().backupFolder, folder);
  // The copy "0" was used up when ffmpeg.exe went back. What remains is the one copy still owed
  // and the list that says where it belongs.
  EXPECT_EQ(entriesStartingWith(folder, ""), (std::vector<std::string>{"1", "restore-list"}));
  EXPECT_EQ(contentOf(pn::join(folder, "1")), "old ffprobe.exe");

  // A finish that fails again keeps everything; the next one completes.
  failing = {6};
  const auto again = finishPendingRestores(app, finals());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().backupFolder, folder);
  EXPECT_EQ(again.error().cause.message, "injected failure 6");
  EXPECT_EQ(contentOf(pn::join(folder, "1")), "old ffprobe.exe");
  EXPECT_EQ(errorOf(finishPendingRestores(app, finals())), "");
  // One call for each finish: ffmpeg.exe is still in the list, but its copy is gone, so it causes
  // no further call.
  EXPECT_EQ(calls.size(), 7u);
  EXPECT_EQ(contentOf(finalPath("ffmpeg.exe")), "old ffmpeg.exe");
  EXPECT_EQ(contentOf(finalPath("ffprobe.exe")), "old ffprobe.exe");
  EXPECT_TRUE(backupFolders().empty());
}

// The restore list is read as untrusted: only the allowed finals inside the
// application folder are written, from plain numbered files; the folder
// stays while a previous file is left in it.
TEST_F(ReplaceFilesTest, APendingRestoreTakesOnlyWhatItsListMayName) {
  struct Case {
    std::string what;
    std::string line;  // the second entry of the list
    bool linkedCopy;   // "1" is a link to a file elsewhere
    // True where a file named "1" is left in the folder. The same flag gives the expected result,
    // since finishing fails as long as a copy remains.
    bool folderStays;
  };
  const std::string elsewhere = tmp / "elsewhere";
  const std::string settings = pn::join(app, "settings.json");
  // In the last case "../1" would lead to the file planted at tmp / "1". That entry is passed over
  // and nothing else is left in the folder, so the folder goes and the finish succeeds.
  std::vector<Case> cases = {
      {"outside the application folder", "1 " + pn::join(elsewhere, "yt-dlp.exe"), false, true},
      {"not one of the tools", "1 " + settings, false, true},
      {"a number that climbs out", "../1 " + finalPath("yt-dlp.exe"), false, false},
  };
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  // Wine makes no symbolic links; the link case runs where there are some.
  if (platform::createSymlink(pn::join(elsewhere, "x"), pn::join(elsewhere, "probe"), false)) {
    cases.push_back({"a link for a copy", "1 " + finalPath("yt-dlp.exe"), true, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ASSERT_TRUE(platform::writeFile(finalPath("ffmpeg.exe"), "new ffmpeg.exe"));
    ASSERT_TRUE(platform::writeFile(settings, "settings"));
    // Built by hand with the prefix of a real backup folder, so that the finish picks it up. It is
    // removed first because reset() clears only app, and a case may have left its folder behind.
    const std::string folder = tmp / ".orl-update-backup-test";
    ASSERT_TRUE(platform::removeTree(folder));
    ASSERT_TRUE(platform::createDirectories(folder));
    // A header line, then one line for each file with its position, a space and its final path.
    // The good entry comes first and must be carried out whatever the second one says.
    ASSERT_TRUE(platform::writeFile(
        pn::join(folder, "restore-list"),
        "orlinde restore list 1\n0 " + finalPath("ffmpeg.exe") + "\n" + c.line + "\n"));
    ASSERT_TRUE(platform::writeFile(pn::join(folder, "0"), "old ffmpeg.exe"));
    ASSERT_TRUE(platform::writeFile(tmp / "1", "hostile"));
    ASSERT_TRUE(platform::writeFile(pn::join(elsewhere, "secret"), "hostile"));
    if (c.linkedCopy) {
      ASSERT_TRUE(
          platform::createSymlink(pn::join(elsewhere, "secret"), pn::join(folder, "1"), false));
    } else if (c.folderStays) {
      ASSERT_TRUE(platform::writeFile(pn::join(folder, "1"), "hostile"));
    }

    const auto result = finishPendingRestores(app, finals());
    EXPECT_EQ(contentOf(finalPath("ffmpeg.exe")), "old ffmpeg.exe") << "the good entry";
    EXPECT_EQ(contentOf(settings), "settings");
    EXPECT_FALSE(platform::pathExists(finalPath("yt-dlp.exe")));
    EXPECT_FALSE(platform::pathExists(pn::join(elsewhere, "yt-dlp.exe")));
    EXPECT_EQ(contentOf(tmp / "1"), "hostile");
    EXPECT_EQ(contentOf(pn::join(elsewhere, "secret")), "hostile");
    EXPECT_EQ(platform::pathExists(folder), c.folderStays);
    // The result and the folder go together: failure is reported exactly when a copy was kept
    // back.
    EXPECT_EQ(!result, c.folderStays);
  }
}

TEST_F(ReplaceFilesTest, PathsOutsideTheApplicationFolderAreRefusedAndAllUndone) {
  struct Case {
    std::string what;
    // The bad pair has to be the third move, so that two good ones are already done when it is
    // refused. "outside" sorts after "app", and yt-dlp.exe after ffprobe.exe.
    std::string staged, target;  // sorted after the two good ones
    std::string error;
  };
  const std::string elsewhere = tmp / "elsewhere";
  ASSERT_TRUE(platform::createDirectories(elsewhere));
  // Wine makes no symbolic links; the link case runs where there are some.
  const bool links = platform::createSymlink(elsewhere, pn::join(app, "linked"), true).has_value();
  std::vector<Case> cases = {
      {"staged outside", tmp / "outside", finalPath("yt-dlp.exe"),
       "path escapes the managed application folder"},
      {"final outside", stagedPath("yt-dlp.exe"), pn::join(elsewhere, "yt-dlp.exe"),
       "path escapes the managed application folder"},
  };
  if (links) {
    cases.push_back({"final through a link", stagedPath("yt-dlp.exe"),
                     pn::join({app, "linked", "yt-dlp.exe"}),
                     "application path contains a symbolic link or Windows reparse point"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto map = stage({"ffmpeg.exe", "ffprobe.exe"}, {"ffmpeg.exe"});
    ASSERT_TRUE(platform::writeFile(c.staged, "new"));
    map[c.staged] = c.target;
    // Guards the order the case depends on; were the bad pair first, there would be nothing to
    // undo.
    ASSERT_EQ(std::prev(map.end())->first, c.staged);
    // The cases share one application folder without a reset, so the count must start afresh here.
    calls.clear();
    EXPECT_EQ(errorOf(replaceFiles(app, map)), c.error);
    // The refused pair never reaches the reference. Of the two moves, ffmpeg.exe is restored by a
    // call, while ffprobe.exe was created and is simply removed.
    EXPECT_EQ(calls.size(), 3u) << "two moves and one restore";
    EXPECT_EQ(contentOf(finalPath("ffmpeg.exe")), "old ffmpeg.exe");
    EXPECT_FALSE(platform::pathExists(finalPath("ffprobe.exe")));
    EXPECT_FALSE(platform::pathExists(pn::join(elsewhere, "yt-dlp.exe")));
    EXPECT_TRUE(backupFolders().empty());
  }
}

#ifdef _WIN32
// A file created under one spelling and then replaced under another is the
// same file to Windows: rollback restores it and leaves it in place.
TEST_F(ReplaceFilesTest, AFileReplacedUnderAnotherLetterCaseIsKept) {
  std::map<std::string, std::string> map;
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(platform::writeFile(stagedPath(name), name));
  }
  // The keys order the moves: "a" creates ffmpeg.exe, "b" replaces it under the other spelling,
  // and "c" fails.
  map[stagedPath("a")] = finalPath("ffmpeg.exe");
  map[stagedPath("b")] = finalPath("FFMPEG.EXE");
  map[stagedPath("c")] = finalPath("ffprobe.exe");
  failing = {3};
  EXPECT_EQ(errorOf(replaceFiles(app, map)), "injected failure 3");
  EXPECT_FALSE(calls[1].backup.empty()) << "the second spelling found the file";
  // The restore of the second move brings "a" back. The first move created that file, but removing
  // it afterwards would lose what was just restored.
  EXPECT_EQ(contentOf(finalPath("ffmpeg.exe")), "a");
  EXPECT_TRUE(backupFolders().empty());
}
#endif

}  // namespace
}  // namespace orl::setup
