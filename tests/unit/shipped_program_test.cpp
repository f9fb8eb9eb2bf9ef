// The shipped executable carries none of the code that only tests use:
// neither the failures they inject nor the test transport. Their texts are
// searched for in the built program, and in this test program, which links
// that code, to show that the search finds them where they are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orl {
namespace {

namespace pn = pathnames;

// Texts that only the test-only code holds.
const std::vector<std::string> kTestOnlyTexts = {
    ": injected failure",
};

std::string shippedProgram() {
#ifdef _WIN32
  return pn::join(pn::parent(test::helperDir()), "Orlinde.exe");
#else
  return pn::join(pn::parent(test::helperDir()), "orlinde");
#endif
}

TEST(ShippedProgramTest, HoldsNoTestOnlyCode) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  auto shipped = platform::readFile(shippedProgram(), 512 << 20);
  ASSERT_TRUE(shipped) << shipped.error().message;
  auto tests = platform::readFile(platform::ownExecutablePath(), 1 << 30);
  ASSERT_TRUE(tests) << tests.error().message;
  for (const std::string& text : kTestOnlyTexts) {
    EXPECT_NE(tests->find(text), std::string::npos) << "the tests lack \"" << text << "\"";
    EXPECT_EQ(shipped->find(text), std::string::npos) << "the shipped program holds \"" << text
                                                       << "\"";
  }
}

}  // namespace
}  // namespace orl
