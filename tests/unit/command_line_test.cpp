// Windows command-line quoting, checked as text on every host. The process
// tests check the same rules end to end through a real child.

#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orl::platform {
namespace {

TEST(CommandLineTest, QuotesArgumentsLikeTheCRuntimeParsesThem) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"a", "a"},
      {"/PID", "/PID"},
      {"--app=http://127.0.0.1:47653/?uninstall=1", "--app=http://127.0.0.1:47653/?uninstall=1"},
      {"a b", R"("a b")"},
      {"\t", "\"\t\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\ b)", R"("a\ b")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
      {R"(say "hi" now)", R"("say \"hi\" now")"},
      {R"(C:\dir\)", R"(C:\dir\)"},  // no quotes, so a trailing backslash stays single
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.in), c.want) << c.in;
}

TEST(CommandLineTest, JoinsProgramAndArguments) {
  EXPECT_EQ(windowsCommandLine("taskkill", {"/T", "/F", "/PID", "1234"}),
            "taskkill /T /F /PID 1234");
  EXPECT_EQ(
      windowsCommandLine("rundll32", {"url.dll,FileProtocolHandler", "https://a.example/?q=1 2"}),
      R"(rundll32 url.dll,FileProtocolHandler "https://a.example/?q=1 2")");
  // The program name is parsed without escapes: quotes only, backslashes kept.
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Edge\msedge.exe)", {"--app=x", ""}),
            R"("C:\Program Files\Edge\msedge.exe" --app=x "")");
  EXPECT_EQ(windowsCommandLine(R"(C:\tools\)", {}), R"(C:\tools\)");
  EXPECT_EQ(windowsCommandLine("", {"a"}), R"("" a)");
}

}  // namespace
}  // namespace orl::platform
