// The write test and folder creation on real folders.

#include "folders/folder_writes.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_support.h"

namespace orl::folders {
namespace {

// Three rounds in a row, so that a file left over by one write test would show in the listing,
// which must hold kept.txt and nothing else.
TEST(FolderWritesTest, WriteTestLeavesNothingBehind) {
  test::TempDir tmp;
  ASSERT_TRUE(platform::writeFile(tmp / "kept.txt", "x"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writeTest(tmp.path()));
  EXPECT_EQ(platform::folderEntries(tmp.path()), std::vector<std::string>{"kept.txt"});
  EXPECT_FALSE(writeTest(tmp / "missing"));
  EXPECT_FALSE(writeTest(tmp / "kept.txt"));
  // The failed write test must not have created the folder it was asked about.
  EXPECT_FALSE(platform::pathExists(tmp / "missing"));
}

TEST(FolderWritesTest, CreateFolderAcceptsWhatIsAlreadyThere) {
  test::TempDir tmp;
  ASSERT_TRUE(createFolder(tmp / "Holiday"));
  EXPECT_TRUE(platform::isDirectory(tmp / "Holiday"));
  EXPECT_TRUE(createFolder(tmp / "Holiday"));
  ASSERT_TRUE(platform::writeFile(tmp / "a file", "x"));
  // Success means only that the name is taken: the file stays a file, so callers cannot take true
  // as proof of a folder.
  EXPECT_TRUE(createFolder(tmp / "a file"));
  EXPECT_FALSE(platform::isDirectory(tmp / "a file"));
  EXPECT_FALSE(createFolder(tmp / "a file/inside"));
}

}  // namespace
}  // namespace orl::folders
