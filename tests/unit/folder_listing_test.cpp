// Which sub-folders the picker lists, in which order, on a real folder tree.

#include <cstdlib>

#include <gtest/gtest.h>

#include "folders/listing.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace orl::folders {
namespace {

namespace pn = orl::pathnames;

std::vector<std::string> names(const std::vector<PickerEntry>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

TEST(FolderListingTest, KeepsOrdinaryFoldersSortedIgnoringCase) {
  const std::vector<platform::FolderEntry> entries = {
      {"gamma", true, false},    {"$Recycle.Bin", true, false}, {"beta", true, false},
      {".git", true, false},     {"Alpha", true, false},        {"notes.txt", false, false},
      {"Junction", false, true}, {"émile", true, false},        {"Zebra", true, false},
      {"Éa", true, false},       {"alpha", true, false},        {"AppData", true, false},
  };
  const auto items = visibleFolders(pn::Flavour::windows, "C:\\Users\\Ann", entries);
  EXPECT_EQ(names(items), (std::vector<std::string>{"Alpha", "alpha", "AppData", "beta", "gamma",
                                                    "Zebra", "Éa", "émile"}));
  EXPECT_EQ(items[2].path, "C:\\Users\\Ann\\AppData");
  EXPECT_EQ(visibleFolders(pn::Flavour::windows, "C:\\", {{"Users", true, false}}).front().path,
            "C:\\Users");
}

TEST(FolderListingTest, ReadsARealTreeLeavingOutFilesLinksAndHiddenNames) {
  test::TempDir tmp;
  for (const char* name : {"beta", "Alpha", "gamma", "$Recycle.Bin", ".git"}) {
    ASSERT_TRUE(platform::createDirectories(tmp / name));
  }
  ASSERT_TRUE(platform::writeFile(tmp / "notes.txt", "x"));
  const bool linked = platform::createSymlink(tmp / "beta", tmp / "link-to-beta", true).has_value();

  auto listed = listFolders(tmp.path());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Alpha", "beta", "gamma"}))
      << (linked ? "with a link to a folder" : "this system made no link");
  EXPECT_EQ((*listed)[0].path, tmp / "Alpha");

  EXPECT_FALSE(listFolders(tmp / "missing"));
  EXPECT_FALSE(listFolders(tmp / "notes.txt"));
  auto empty = listFolders(tmp / "gamma");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

#ifdef _WIN32
// A drive root has no "." and ".." entries, so in an empty one (a fresh USB
// stick) the search matches nothing. scripts/wine-tests maps a drive letter
// to an empty folder and names it here.
TEST(FolderListingTest, AnEmptyDriveRootIsAnEmptyListing) {
  const char* root = std::getenv("ORL_TEST_EMPTY_ROOT");
  if (!root || !*root) GTEST_SKIP() << "ORL_TEST_EMPTY_ROOT names no empty drive root";
  auto listed = listFolders(root);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(listFolders(std::string(root) + "missing"));
}
#endif

}  // namespace
}  // namespace orl::folders
