#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/test_support.h"

namespace orl::app {
namespace {

namespace pn = orl::pathnames;

// Start-up failures end with code 1 before any window opens.
struct StartupFailure : ::testing::Test {
  test::TempDir tmp;
  int windows = 0;
  StartupOptions options;

  StartupFailure() {
    options.seams.localAppDataDir = [this] { return tmp / "local"; };
    options.seams.roamingAppDataDir = [this] { return tmp / "roaming"; };
    options.seams.openWindow = [this](const std::string&) {
      ++windows;
      return WindowResult{};
    };
    options.seams.exit = [](int) { FAIL() << "no lifetime rule may run"; };
  }
};

TEST_F(StartupFailure, RandomSourceFailsBeforeAnythingIsWritten) {
  options.seams.randomSource = [](std::span<std::byte>) -> Result<void> {
    return fail("no entropy");
  };
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_FALSE(platform::pathExists(tmp / "local"));
  EXPECT_EQ(windows, 0);
}

TEST_F(StartupFailure, NoPortCanBeBound) {
  int attempts = 0;
  options.seams.listen = [&](std::uint16_t) -> Result<std::unique_ptr<http::Listener>> {
    ++attempts;
    return fail("address in use");
  };
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(windows, 0);
}

TEST_F(StartupFailure, BinFolderCannotBeCreated) {
  ASSERT_TRUE(platform::createDirectories(pn::join(tmp / "local", "Orlinde")));
  ASSERT_TRUE(platform::writeFile(pn::join({tmp / "local", "Orlinde", "bin"}), "a file"));
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_EQ(windows, 0);
}

TEST_F(StartupFailure, LinkedApplicationFolder) {
  ASSERT_TRUE(platform::createDirectories(tmp / "local"));
  ASSERT_TRUE(platform::createDirectories(tmp / "elsewhere"));
  if (!platform::createSymlink(tmp / "elsewhere", pn::join(tmp / "local", "Orlinde"), true)) {
    GTEST_SKIP() << "no symlinks here";
  }
  EXPECT_EQ(runOrlinde(options), 1);
  EXPECT_FALSE(platform::pathExists(pn::join(tmp / "elsewhere", "bin")));
  EXPECT_EQ(windows, 0);
}

}  // namespace
}  // namespace orl::app
