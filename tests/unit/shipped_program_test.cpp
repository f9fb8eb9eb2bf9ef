// The shipped executable carries none of the code that only tests use:
// neither the failures they inject nor the test transport. Their texts are
// searched for in the built program, and in this test program, which links
// that code, to show that the search finds them where they are.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/https_client.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/release_key.h"
#include "support/test_support.h"
#ifdef _WIN32
#include "platform/win32/transport_hooks.h"
#else
#include "platform/posix/transport_hooks.h"
#endif

namespace orl {
namespace {

namespace pn = pathnames;

// Texts that only the test-only code holds.
const std::vector<std::string> kTestOnlyTexts = {
    ": injected failure",
#ifdef _WIN32
    "the server's certificate is not from the trusted test authority",
#endif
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
    EXPECT_EQ(shipped->find(text), std::string::npos)
        << "the shipped program holds \"" << text << "\"";
  }
}

// The only OpenPGP key the shipped program holds is yt-dlp's release key
// (whose fingerprint ReleaseKeyTest checks), and it has no code that reads
// another from a file, as the test build does.
TEST(ShippedProgramTest, TrustsOnlyYtdlpsReleaseKey) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  auto shipped = platform::readFile(shippedProgram(), 512 << 20);
  ASSERT_TRUE(shipped) << shipped.error().message;
  const auto count = [](const std::string& bytes, std::string_view text) {
    std::size_t n = 0;
    for (auto at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(*shipped, setup::ytdlpReleaseKey()), 1u);
  EXPECT_EQ(count(*shipped, "BEGIN PGP PUBLIC KEY BLOCK"), 1u);
#ifdef _WIN32
  const std::string testBuild = pn::join(test::helperDir(), "Orlinde-test.exe");
#else
  const std::string testBuild = pn::join(test::helperDir(), "orlinde-test");
#endif
  auto tests = platform::readFile(testBuild, 512 << 20);
  ASSERT_TRUE(tests) << tests.error().message;
  EXPECT_NE(tests->find("release-key"), std::string::npos);
  EXPECT_EQ(shipped->find("release-key"), std::string::npos);
}

// What the shipped program does with a transport it has no code for: it
// refuses the request rather than use the system's way unasked.
TEST(ShippedProgramTest, RefusesAnotherTransportWithoutTheTestLibrary) {
  const auto* installed = platform::installedTransportHooks.exchange(nullptr);
  const platform::HttpsClient client(std::chrono::seconds(30), nullptr,
                                     {.proxy = "127.0.0.1:9", .trustedCertificateFile = ""});
  platform::HttpsContext context(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  auto got = client.get(
      {.url = "https://github.com/"}, context,
      [](const platform::HttpsResponseHead&) -> Result<void> { return {}; },
      [](std::span<const char>) -> Result<void> { return {}; });
  platform::installedTransportHooks.store(installed);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find(platform::kOnlySystemTransport), std::string::npos)
      << got.error().message;
}

}  // namespace
}  // namespace orl
