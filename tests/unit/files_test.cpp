// File queries and whole-file I/O on real files in a temporary folder.

#include "platform/files.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pathnames.h"
#include "support/test_support.h"
#include "unit/folder_link.h"

namespace orl::platform {
namespace {

using orl::test::TempDir;

TEST(PlatformFilesTest, StatNoFollowTellsFilesFoldersAndMissingEntries) {
  TempDir dir;
  const std::string file = dir / "file.txt";
  ASSERT_TRUE(writeFile(file, "x"));

  auto info = statNoFollow(file);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->exists);
  EXPECT_FALSE(info->isDirectory);
  EXPECT_FALSE(info->isSymlink);

  info = statNoFollow(dir.path());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->exists);
  EXPECT_TRUE(info->isDirectory);
  EXPECT_FALSE(info->isSymlink);

  // Missing is an answer, not an error, also below a missing folder.
  for (const std::string& missing : {dir / "nothing", pathnames::join(dir / "no", "thing")}) {
    info = statNoFollow(missing);
    ASSERT_TRUE(info) << missing << ": " << info.error().message;
    EXPECT_FALSE(info->exists);
    EXPECT_FALSE(pathExists(missing));
    EXPECT_FALSE(isWindowsReparsePoint(missing));
  }
  EXPECT_TRUE(pathExists(file));
  EXPECT_FALSE(isWindowsReparsePoint(file));
  EXPECT_FALSE(isWindowsReparsePoint(dir.path()));
}

TEST(PlatformFilesTest, StatNoFollowReportsTheLinkItself) {
  TempDir dir;
  const std::string target = dir / "target";
  ASSERT_TRUE(createDirectories(target));
  const std::string link = dir / "link";
  auto made = createSymlink(target, link, true);
  if (!made) GTEST_SKIP() << "symbolic links cannot be made here: " << made.error().message;

  auto info = statNoFollow(link);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->exists);
  EXPECT_TRUE(info->isSymlink);
#ifdef _WIN32
  EXPECT_TRUE(isWindowsReparsePoint(link));
#else
  EXPECT_FALSE(isWindowsReparsePoint(link));
#endif

  // A dangling link still exists as an entry.
  const std::string dangling = dir / "dangling";
  ASSERT_TRUE(createSymlink(dir / "gone", dangling, false));
  info = statNoFollow(dangling);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->exists);
  EXPECT_TRUE(info->isSymlink);
}

TEST(PlatformFilesTest, PathWithNulIsRefused) {
  const std::string withNul("a\0b", 3);
#ifdef _WIN32
  EXPECT_TRUE(isWindowsReparsePoint(withNul));  // cannot be converted, so treated as one
#else
  EXPECT_FALSE(isWindowsReparsePoint(withNul));
#endif
  EXPECT_FALSE(statNoFollow(withNul));
  EXPECT_FALSE(writeFile(withNul, "x"));
  EXPECT_FALSE(pathExists(withNul));
}

TEST(PlatformFilesTest, CreateDirectoriesMakesEveryMissingLevel) {
  TempDir dir;
  const std::string deep = pathnames::join({dir.path(), "a", "b", "c"});
  ASSERT_TRUE(createDirectories(deep));
  auto info = statNoFollow(deep);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isDirectory);
  EXPECT_TRUE(createDirectories(deep)) << "an existing folder is success";

  // A file on the way is an error.
  const std::string file = dir / "file";
  ASSERT_TRUE(writeFile(file, "x"));
  EXPECT_FALSE(createDirectories(file));
  EXPECT_FALSE(createDirectories(pathnames::join(file, "sub")));
}

TEST(PlatformFilesTest, ReadFileHonoursTheLimit) {
  TempDir dir;
  const std::string file = dir / "data.bin";
  const std::string data = std::string("line\r\n\0binary", 13) + std::string(100000, 'z');
  ASSERT_TRUE(writeFile(file, data));

  auto read = readFile(file, data.size());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, data);
  EXPECT_FALSE(readFile(file, data.size() - 1));
  EXPECT_FALSE(readFile(dir / "missing", 10));

  ASSERT_TRUE(writeFile(file, ""));
  read = readFile(file, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "");
}

TEST(PlatformFilesTest, WriteFileReplacesAndRemoveFileDeletes) {
  TempDir dir;
  const std::string file = dir / "outdir.txt";
  ASSERT_TRUE(writeFile(file, "a much longer first content\r\n"));
  ASSERT_TRUE(writeFile(file, "short\r\n", 0600));
  EXPECT_EQ(readFile(file, 1024).value_or("?"), "short\r\n");

  EXPECT_FALSE(writeFile(pathnames::join(dir / "missing", "x.txt"), "x"));

  ASSERT_TRUE(removeFile(file));
  EXPECT_FALSE(pathExists(file));
  EXPECT_FALSE(removeFile(file));
}

// What a tree's links reach is never removed with the tree: the links go as
// links, and a path that is a link itself is refused.
TEST(PlatformFilesTest, RemoveTreeNeverRemovesWhatALinkReaches) {
  TempDir dir;
  test::FolderLinks links;
  const std::string mine = dir / "mine";
  ASSERT_TRUE(createDirectories(pathnames::join(mine, "inner")));
  const std::vector<std::pair<std::string, std::string>> files = {
      {pathnames::join(mine, "keep.txt"), "keep"},
      {pathnames::join({mine, "inner", "deep.txt"}), "deep"}};
  for (const auto& [file, text] : files) ASSERT_TRUE(writeFile(file, text));
  const std::string tree = dir / "tree";
  ASSERT_TRUE(createDirectories(pathnames::join({tree, "a", "b"})));
  ASSERT_TRUE(writeFile(pathnames::join({tree, "a", "b", "clip.part"}), "x"));
  auto linked = links.make(mine, pathnames::join({tree, "a", "to-mine"}));
  if (!linked) GTEST_SKIP() << linked.error().message;
  const std::string topLink = dir / "link-to-mine";
  ASSERT_TRUE(links.make(mine, topLink));

  EXPECT_FALSE(removeTree(topLink)) << "a link is not a tree to remove";
  EXPECT_TRUE(pathExists(topLink));
  const auto removed = removeTree(tree);
  for (const auto& [file, text] : files) EXPECT_EQ(readFile(file, 100).value_or(""), text) << file;
  // Wine shows a host link as a reparse point but cannot remove it.
  if (!test::underWine()) {
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(pathExists(tree));
  }
  EXPECT_TRUE(removeTree(dir / "missing")) << "a missing tree is no error";
}

}  // namespace
}  // namespace orl::platform
