/*
 * Checks on real folders and links which targets are accepted below a base folder, and when two
 * spellings name the same path. Each test builds its own tree in a temporary directory. The
 * verdict of validateManagedPath goes through errorOf, where an empty string stands for a pass.
 */
#include "core/managed_path.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/result_checks.h"
#include "support/test_support.h"

namespace orl::core {
namespace {

namespace pn = orl::pathnames;

// Both messages are compared whole, so a rewording in the validator has to be repeated here.
constexpr const char* kEscapes = "path escapes the managed application folder";
constexpr const char* kLinked =
    "application path contains a symbolic link or Windows reparse point";

using orl::test::errorOf;

TEST(ValidateManagedPath, AcceptsPathsInsideTheBase) {
  test::TempDir tmp;
  const std::string base = tmp / "base";
  ASSERT_TRUE(platform::createDirectories(pn::join(base, "bin")));
  EXPECT_EQ(errorOf(validateManagedPath(base, base)), "");
  EXPECT_EQ(errorOf(validateManagedPath(base, pn::join(base, "bin"))), "");
  // Paths that do not exist yet pass.
  EXPECT_EQ(errorOf(validateManagedPath(base, pn::join({base, "not", "yet.txt"}))), "");
  // Lexical cleaning happens first.
  EXPECT_EQ(errorOf(validateManagedPath(base, pn::join(base, "bin") + "/../x")), "");
}

TEST(ValidateManagedPath, RefusesEscapes) {
  test::TempDir tmp;
  const std::string base = tmp / "base";
  // The third target cleans to base-other next to base. It begins with the same characters as
  // base, so a bare string prefix comparison would let it through.
  for (const std::string& target :
       {tmp.path(), tmp / "sibling", pn::join(base, "..") + "/base-other", std::string("/")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(errorOf(validateManagedPath(base, target)), kEscapes);
  }
}

TEST(ValidateManagedPath, RefusesALinkAtEveryLevel) {
  test::TempDir tmp;
  const std::string real = tmp / "real";
  ASSERT_TRUE(platform::createDirectories(pn::join({real, "a", "b"})));
  // The first link doubles as a probe: where links cannot be made the test is skipped, and the
  // later ones are asserted.
  if (!platform::createSymlink(real, tmp / "link", true)) GTEST_SKIP() << "no symlinks here";

  // A link among the base's ancestors, as the base itself, and below it.
  EXPECT_EQ(errorOf(validateManagedPath(pn::join({tmp / "link", "a"}),
                                        pn::join({tmp / "link", "a", "b"}))),
            kLinked);
  EXPECT_EQ(errorOf(validateManagedPath(tmp / "link", pn::join(tmp / "link", "a"))), kLinked);
  // This link's target is itself inside the base, and the path is still refused.
  ASSERT_TRUE(platform::createSymlink(pn::join(real, "a"), pn::join(real, "inner"), true));
  EXPECT_EQ(errorOf(validateManagedPath(real, pn::join({real, "inner", "b"}))), kLinked);
  // A link to a file counts too, and a dangling one.
  ASSERT_TRUE(platform::writeFile(tmp / "file", "x"));
  ASSERT_TRUE(platform::createSymlink(tmp / "file", pn::join(real, "file-link"), false));
  EXPECT_EQ(errorOf(validateManagedPath(real, pn::join(real, "file-link"))), kLinked);
  // Nothing is ever created at the target. A check that followed the link would find nothing
  // there, and missing paths pass.
  ASSERT_TRUE(platform::createSymlink(tmp / "gone", pn::join(real, "dangling"), false));
  EXPECT_EQ(errorOf(validateManagedPath(real, pn::join({real, "dangling", "x"}))), kLinked);
  // The same tree without links is fine.
  EXPECT_EQ(errorOf(validateManagedPath(real, pn::join({real, "a", "b"}))), "");
}

TEST(RejectReparse, MissingPathPasses) {
  test::TempDir tmp;
  EXPECT_TRUE(rejectReparse(tmp / "missing"));
  EXPECT_TRUE(rejectReparse(tmp.path()));
}

TEST(SamePath, ComparesCleanAbsolutePaths) {
  test::TempDir tmp;
  // The ".." is appended as plain text, so it is still there for samePath to resolve.
  EXPECT_TRUE(samePath(tmp / "a", (tmp / "b") + "/../a"));
  EXPECT_FALSE(samePath(tmp / "a", tmp / "b"));
#ifdef _WIN32
  // Letter case is ignored here. The second pair differs outside ASCII, so folding only A to Z
  // would not be enough.
  EXPECT_TRUE(samePath(tmp / "Folder", tmp / "FOLDER"));
  EXPECT_TRUE(samePath(tmp / "\xC3\x84", tmp / "\xC3\xA4"));  // Ä and ä
#else
  EXPECT_FALSE(samePath(tmp / "Folder", tmp / "FOLDER"));
#endif
}

}  // namespace
}  // namespace orl::core
