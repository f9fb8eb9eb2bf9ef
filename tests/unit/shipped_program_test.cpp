// The shipped executable carries none of the code that only tests use:
// neither the failures they inject nor the test transport. Their texts are
// searched for in the built program, and in this test program, which links
// that code, to show that the search finds them where they are.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/https_client.h"
#include "platform/pathnames.h"
#include "platform/process.h"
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
