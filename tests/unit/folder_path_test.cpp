// Reading the paths, names and query the folder picker sends, as pure
// functions over both path flavours.

#include "folders/folder_path.h"

#include <gtest/gtest.h>

#include "http/query_string.h"

namespace orl::folders {
namespace {

namespace pn = orl::pathnames;
// The flavour is passed in explicitly, so the Windows and POSIX cases both run on whatever system
// builds the tests.
constexpr auto kWin = pn::Flavour::windows;
constexpr auto kPosix = pn::Flavour::posix;

TEST(FolderPathTest, WindowsPathsCleanToTheFolderAndItsParent) {
  struct Case {
    std::string sent, cleaned, parent;
  };
  // In the sixth case the doubled separator and "." vanish and ".." takes "me" away, leaving
  // C:\Users\you. Surplus ".." steps stop at the root, and the drive letter keeps its case. A
  // share root cleans to no trailing backslash, yet as the parent of "clips" it is given with one.
  const std::vector<Case> cases = {
      {"C:\\", "C:\\", ""},
      {"C:/", "C:\\", ""},
      {"C:", "C:\\", ""},  // a bare drive means its root
      {"C:\\Users\\", "C:\\Users", "C:\\"},
      {"C:/Users", "C:\\Users", "C:\\"},
      {"C:\\\\Users\\.\\me\\..\\you", "C:\\Users\\you", "C:\\Users"},
      {"C:\\Users\\..\\..\\..", "C:\\", ""},
      {"d:\\Videos\\Holiday", "d:\\Videos\\Holiday", "d:\\Videos"},
      {"\\\\host\\share", "\\\\host\\share", ""},
      {"//host/share/clips/", "\\\\host\\share\\clips", "\\\\host\\share\\"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanFolderPath(kWin, c.sent), c.cleaned) << c.sent;
    // The parent is taken from the cleaned path, not from the one sent. An empty parent means
    // there is nowhere further up: a drive root, a share root or no path at all.
    EXPECT_EQ(parentFolder(kWin, c.cleaned), c.parent) << c.sent;
  }
}

TEST(FolderPathTest, PosixPathsCleanToTheFolderAndItsParent) {
  EXPECT_EQ(cleanFolderPath(kPosix, "/"), "/");
  EXPECT_EQ(parentFolder(kPosix, "/"), "");
  EXPECT_EQ(cleanFolderPath(kPosix, "/home//ann/./Videos/"), "/home/ann/Videos");
  EXPECT_EQ(parentFolder(kPosix, "/home/ann/Videos"), "/home/ann");
  EXPECT_EQ(parentFolder(kPosix, "/home"), "/");
  EXPECT_EQ(cleanFolderPath(kPosix, "C:"), "C:");  // no drives here
}

TEST(FolderPathTest, ResolvedPathsAreTrimmedCleanAndAbsolute) {
  // Blank input stays empty and does not turn into the current folder.
  EXPECT_EQ(resolveFolderPath(" \t "), "");
  const std::string resolved = resolveFolderPath(" relative/../here ");
  // The result depends on the working directory, so only its being absolute and its last part are
  // checked.
  EXPECT_TRUE(pn::isAbsolute(resolved)) << resolved;
  EXPECT_EQ(pn::baseName(resolved), "here");
}

TEST(FolderPathTest, FolderNamesRefuseEmptyDotsAndTheNineCharacters) {
  for (const char* bad :
       {"", ".", "..", "a\\b", "a/b", "C:", "*", "what?", "say \"hi\"", "<a", "b>", "x|y"}) {
    EXPECT_FALSE(validFolderName(bad)) << bad;
  }
  // Only "." and ".." are refused for their dots; three dots or a leading dot make an ordinary
  // name.
  for (const char* good : {"Holiday", "...", ".config", "a.b", "Ünïcode ф", "with space"}) {
    EXPECT_TRUE(validFolderName(good)) << good;
  }
  EXPECT_EQ(kFolderNameMessage, R"(A folder name cannot be empty or contain \ / : * ? " < > |)");
}

TEST(FolderPathTest, QueryParameterTakesTheFirstDecodedValue) {
  struct Case {
    std::string target;
    std::optional<std::string> value;
  };
  // No value means the name does not occur, while an empty string means it occurs with nothing
  // after it, so "?path" and "?path=" agree. Names are decoded before they are compared: "pa%74h"
  // is "path", as 0x74 is "t". A "+" becomes a space.
  const std::vector<Case> cases = {
      {"/api/folder/list", std::nullopt},
      {"/api/folder/list?", std::nullopt},
      {"/api/folder/list?other=1", std::nullopt},
      {"/api/folder/list?path", ""},
      {"/api/folder/list?path=", ""},
      {"/api/folder/list?path=C%3A%5CUsers%5C", "C:\\Users\\"},
      {"/api/folder/list?path=%2Fhome%2Fann+b", "/home/ann b"},
      {"/api/folder/list?x=1&path=first&path=second", "first"},
      {"/api/folder/list?path=%zz&path=good", "good"},  // a broken escape skips the pair
      {"/api/folder/list?path=%E2%82%AC", "\xE2\x82\xAC"},
      {"/api/folder/list?pa%74h=encoded-name", "encoded-name"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::queryParameter(c.target, "path"), c.value) << c.target;
}

}  // namespace
}  // namespace orl::folders
