// Lexical path rules for both flavours, on every host.

#include "platform/pathnames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/case_folding.h"

namespace orl::pathnames {
namespace {

constexpr Flavour kWin = Flavour::windows;
constexpr Flavour kPosix = Flavour::posix;

struct Case {
  std::string in;
  std::string want;
};

TEST(PathnamesTest, CleanPosix) {
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"/", "/"},
      {"abc/", "abc"},
      {"./", "."},
      {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"/./abc/def", "/abc/def"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/../../././../def", "../../def"},
      {"a\\b", "a\\b"},  // a backslash is an ordinary character here
  };
  for (const auto& c : cases) EXPECT_EQ(clean(kPosix, c.in), c.want) << c.in;
}

TEST(PathnamesTest, CleanWindows) {
  const std::vector<Case> cases = {
      {"", "."},
      {"abc/def", "abc\\def"},
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"c:/", "c:\\"},
      {"c:\\abc\\", "c:\\abc"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:..\\abc", "c:..\\abc"},
      {"c:\\b:\\..\\..\\..\\d", "c:\\d"},
      {"\\", "\\"},
      {"/", "\\"},
      {"\\\\host\\share\\foo\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share\\foo\\..\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"\\\\a\\b", "\\\\a\\b"},
      {"\\\\.\\C:\\a\\..\\..\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"//abc", "\\\\abc"},
      {"///abc", "\\\\\\abc"},
      // Cleaning never produces a drive-relative or device path that was
      // not there before.
      {"a/../c:", ".\\c:"},
      {"a\\..\\c:\\a", ".\\c:\\a"},
      {"a/../../c:", "..\\c:"},
      {"foo:bar", "foo:bar"},
      {"/a/../\?\?/a", "\\.\\??\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(kWin, c.in), c.want) << c.in;
}

TEST(PathnamesTest, Join) {
  struct JoinCase {
    Flavour f;
    std::vector<std::string_view> parts;
    std::string want;
  };
  auto joinAll = [](Flavour f, const std::vector<std::string_view>& p) {
    switch (p.size()) {
      case 1: return join(f, {p[0]});
      case 2: return join(f, {p[0], p[1]});
      default: return join(f, {p[0], p[1], p[2]});
    }
  };
  const std::vector<JoinCase> cases = {
      {kPosix, {"a", "b"}, "a/b"},
      {kPosix, {"a", ""}, "a"},
      {kPosix, {"", "b"}, "b"},
      {kPosix, {"/", "a"}, "/a"},
      {kPosix, {"/", "/a"}, "/a"},
      {kPosix, {"a/", "b"}, "a/b"},
      {kPosix, {"", ""}, ""},
      {kPosix, {"/home/u", ".local", "share"}, "/home/u/.local/share"},
      {kPosix, {"/a", "../../b"}, "/b"},
      {kWin, {"directory", "file"}, "directory\\file"},
      {kWin, {"C:\\Windows\\", "System32"}, "C:\\Windows\\System32"},
      {kWin, {"C:\\Windows\\", ""}, "C:\\Windows"},
      {kWin, {"C:\\", "Windows"}, "C:\\Windows"},
      {kWin, {"C:", "a"}, "C:a"},
      {kWin, {"C:", "", "b"}, "C:b"},
      {kWin, {"C:", "\\a"}, "C:\\a"},
      {kWin, {"\\\\host\\share", "foo"}, "\\\\host\\share\\foo"},
      {kWin, {"//host/share", "foo/bar"}, "\\\\host\\share\\foo\\bar"},
      {kWin, {"\\", "a"}, "\\a"},
      {kWin, {"\\", "\\\\a\\b", "c"}, "\\a\\b\\c"},
      {kWin, {"\\\\a", "b", "c"}, "\\\\a\\b\\c"},
      {kWin, {"a:\\b\\c", "x\\..\\y:\\..\\..\\z"}, "a:\\b\\z"},
      {kWin, {"\\", "??\\a"}, "\\.\\??\\a"},
      {kWin, {"C:\\Users\\me", "AppData", "Local"}, "C:\\Users\\me\\AppData\\Local"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinAll(c.f, c.parts), c.want) << c.parts[0] << " | " << c.parts[1];
  }
}

TEST(PathnamesTest, IsAbsolute) {
  for (const char* p : {"/", "/usr/bin/gcc", "/a/../bb"}) EXPECT_TRUE(isAbsolute(kPosix, p)) << p;
  for (const char* p : {"", "..", ".", "./", "lala", "C:\\x"}) {
    EXPECT_FALSE(isAbsolute(kPosix, p)) << p;
  }
  for (const char* p : {"C:\\", "c:\\a\\b", "c:/a/b", "\\\\host\\share", "\\\\host\\share\\foo",
                        "//host/share/foo/bar", "\\\\?\\a\\b\\c", "\\??\\a\\b\\c"}) {
    EXPECT_TRUE(isAbsolute(kWin, p)) << p;
  }
  for (const char* p : {"", "c\\", "c::", "c:", "/", "\\", "\\Windows", "c:a\\b", "1:\\x"}) {
    EXPECT_FALSE(isAbsolute(kWin, p)) << p;
  }
}

TEST(PathnamesTest, VolumeNameLength) {
  const std::vector<Case> cases = {
      {"", ""},
      {"c:", "c:"},
      {"c:\\", "c:"},
      {"c:/foo", "c:"},
      {"\\\\host", "\\\\host"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share"},
      {"//host/share/foo", "//host/share"},
      {"\\\\.\\c:\\", "\\\\.\\c:"},
      {"\\\\?\\c:\\", "\\\\?\\c:"},
      {"\\\\.\\UNC\\host\\share\\foo", "\\\\.\\UNC\\host\\share"},
      {"\\foo", ""},
      {"foo", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(volumeNameLength(kWin, c.in), c.want.size()) << c.in;
  EXPECT_EQ(volumeNameLength(kPosix, "c:/foo"), 0u);
  EXPECT_EQ(volumeNameLength(kPosix, "//host/share"), 0u);
}

TEST(PathnamesTest, ParentAndBaseName) {
  struct Split {
    Flavour f;
    std::string in, dir, base;
  };
  const std::vector<Split> cases = {
      {kPosix, "", ".", "."},
      {kPosix, ".", ".", "."},
      {kPosix, "/", "/", "/"},
      {kPosix, "////", "/", "/"},
      {kPosix, "/foo", "/", "foo"},
      {kPosix, "x/", "x", "x"},
      {kPosix, "abc", ".", "abc"},
      {kPosix, "a/b/.x", "a/b", ".x"},
      {kPosix, "/home/u/", "/home/u", "u"},
      {kWin, "c:", "c:.", "\\"},
      {kWin, "c:\\", "c:\\", "\\"},
      {kWin, "c:\\a\\b", "c:\\a", "b"},
      {kWin, "c:/a/b", "c:\\a", "b"},
      {kWin, "c:a\\b\\c", "c:a\\b", "c"},
      {kWin, "\\\\host\\share", "\\\\host\\share", "\\"},
      {kWin, "\\\\host\\share\\", "\\\\host\\share\\", "\\"},
      {kWin, "\\\\host\\share\\a", "\\\\host\\share\\", "a"},
      {kWin, "\\\\host\\share\\a\\b", "\\\\host\\share\\a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.f, c.in), c.dir) << c.in;
    EXPECT_EQ(baseName(c.f, c.in), c.base) << c.in;
  }
}

TEST(PathnamesTest, Relative) {
  struct RelCase {
    Flavour f;
    std::string base, target, want;  // "err" when it cannot be made relative
  };
  const std::vector<RelCase> cases = {
      {kPosix, "a/b", "a/b", "."},
      {kPosix, "a/b/.", "a/b", "."},
      {kPosix, "./a/b", "a/b", "."},
      {kPosix, "ab/cd", "ab/cde", "../cde"},
      {kPosix, "ab/cd", "ab/c", "../c"},
      {kPosix, "a/b", "a/b/c/d", "c/d"},
      {kPosix, "a/b", "a/b/../c", "../c"},
      {kPosix, "a/b/../c", "a/b", "../b"},
      {kPosix, "a/b/c", "a/c/d", "../../c/d"},
      {kPosix, "a/b/c/d/", "a/b/", "../.."},
      {kPosix, "/a/b", "/c/d", "../../c/d"},
      {kPosix, "/../../a/b", "/../../a/b/c/d", "c/d"},
      {kPosix, ".", "a/b", "a/b"},
      {kPosix, ".", "..", ".."},
      {kPosix, "/a/B", "/a/b", "../b"},  // letter case counts
      {kPosix, "..", ".", "err"},
      {kPosix, "..", "a", "err"},
      {kPosix, "../..", "..", "err"},
      {kPosix, "a", "/a", "err"},
      {kPosix, "/a", "a", "err"},
      {kWin, "C:a\\b\\c", "C:a/b/d", "..\\d"},
      {kWin, "C:\\", "D:\\", "err"},
      {kWin, "C:", "D:", "err"},
      {kWin, "C:\\Projects", "c:\\projects\\src", "src"},
      {kWin, "C:\\Projects", "c:\\projects", "."},
      {kWin, "C:\\Projects\\a\\..", "c:\\projects", "."},
      {kWin, "\\\\host\\share", "\\\\host\\share\\file.txt", "file.txt"},
      {kWin, "\\\\host\\share", "\\\\other\\share\\file.txt", "err"},
      {kWin, "C:\\Users\\ÖLAF", "c:\\users\\ölaf\\AppData", "AppData"},
      {kWin, "C:\\base\\app", "C:\\base\\other", "..\\other"},
      {kWin, "C:\\base", "C:\\base\\..\\..\\x", "..\\x"},  // ".." stops at the root
  };
  for (const auto& c : cases) {
    std::string out;
    const bool ok = relative(c.f, c.base, c.target, out);
    if (c.want == "err") {
      EXPECT_FALSE(ok) << c.base << " -> " << c.target << " gave " << out;
    } else {
      EXPECT_TRUE(ok) << c.base << " -> " << c.target;
      EXPECT_EQ(out, c.want) << c.base << " -> " << c.target;
    }
  }
}

TEST(PathnamesTest, EqualFoldUsesSimpleCaseFolding) {
  EXPECT_TRUE(equalFold("C:\\Users\\ME", "c:\\users\\me"));
  EXPECT_TRUE(equalFold("ÄÖÜÉ", "äöüé"));
  EXPECT_TRUE(equalFold("ŁÓDŹ", "łódź"));
  EXPECT_TRUE(equalFold("ΩΜΕΓΑ", "ωμεγα"));
  EXPECT_TRUE(equalFold("ПРИВЕТ Ёж", "привет ёж"));
  EXPECT_FALSE(equalFold("Straße", "STRASSE"));  // a full folding, not a simple one
  EXPECT_FALSE(equalFold("abc", "abd"));
  EXPECT_FALSE(equalFold("ab", "abc"));
  EXPECT_TRUE(equalFold("\xff", "\xff"));
  EXPECT_FALSE(equalFold("\xff\x41", "\xff\x61"));  // not UTF-8: bytes must match
}

}  // namespace
}  // namespace orl::pathnames
