#include "common/result.h"

#include <gtest/gtest.h>

#include "support/result_checks.h"

namespace orl {
namespace {

// A failed expectation on a result shows its sentence, not its bytes.
TEST(Result, PrintsAsItsSentenceInTestMessages) {
  EXPECT_EQ(::testing::PrintToString(Error{"the file is gone"}), "\"the file is gone\"");
  EXPECT_EQ(::testing::PrintToString(Result<int>(fail("the file is gone"))),
            "failure: \"the file is gone\"");
  EXPECT_EQ(::testing::PrintToString(Result<void>()), "success");
  EXPECT_EQ(test::errorOf(Result<int>(fail("no"))), "no");
  EXPECT_EQ(test::errorOf(Result<int>(7)), "");
}

}  // namespace
}  // namespace orl
