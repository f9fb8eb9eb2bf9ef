#include "tools/tool_run.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::tools {
namespace {

namespace pn = orl::pathnames;

TEST(ExitDescription, DecimalBelow65536AndHexAbove) {
  EXPECT_EQ(exitDescription(1), "exit status 1");
  EXPECT_EQ(exitDescription(65535), "exit status 65535");
  EXPECT_EQ(exitDescription(65536), "exit status 0x10000");
  EXPECT_EQ(exitDescription(static_cast<int>(0xC0000005u)), "exit status 0xc0000005");
}

// runTool with a time limit, on the stand-in program.
TEST(RunTool, LimitEndsTheProcessOnlyWhenItPasses) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  const std::string tool = pn::join(test::helperDir(), ORL_FAKE_BROWSER_NAME);
  auto env = platform::environmentList();
  env.push_back("ORL_FAKE_BROWSER_STDOUT=started");  // then it lives until killed

  // Long enough for a slow machine (or Wine) to start it and see it print.
  const auto hung = runTool(tool, {}, env, 64, 64, std::chrono::seconds(5));
  EXPECT_TRUE(hung.started);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_NE(hung.exitCode, 0);
  EXPECT_EQ(hung.output.text(), "started");

  env.push_back("ORL_FAKE_BROWSER_LIFETIME_MS=0");
  const auto quick = runTool(tool, {}, env, 64, 64, std::chrono::seconds(60));
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 0);
}

}  // namespace
}  // namespace orl::tools
