// Windows command-line quoting and the desktop's command lines, checked as
// text on every host. The process tests check the quoting end to end
// through a real child.

#include "platform/command_line.h"

#include <optional>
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

TEST(SelectInFolder, QuotesThePathItself) {
  EXPECT_EQ(selectInFolderCommandLine("C:\\Users\\A B\\Downloads\\my video.mp4"),
            "explorer.exe /select,\"C:\\Users\\A B\\Downloads\\my video.mp4\"");
}

// Explorer splits an unquoted argument at commas, so every one is quoted,
// not only one with a space.
TEST(Explorer, QuotesEveryArgument) {
  EXPECT_EQ(explorerCommandLine({"C:\\Videos\\a,b"}), "explorer.exe \"C:\\Videos\\a,b\"");
  EXPECT_EQ(explorerCommandLine({"D:\\", "C:\\Users\\A B;x"}),
            "explorer.exe \"D:\\\" \"C:\\Users\\A B;x\"");
  EXPECT_EQ(explorerCommandLine({}), "explorer.exe");
  EXPECT_EQ(explorerCommandLine({"C:\\a\" /root,\"C:\\b"}), std::nullopt);
}

TEST(ShowItems, AsksTheFileManagerForAnEncodedAddress) {
  EXPECT_EQ(fileAddress("/home/a b/x,y\xC3\xA9.mp4"), "file:///home/a%20b/x%2Cy%C3%A9.mp4");
  const auto args = showItemsArguments("/tmp/v.mp4");
  EXPECT_EQ(args.at(args.size() - 2), "array:string:file:///tmp/v.mp4");
  EXPECT_EQ(args.at(5), "org.freedesktop.FileManager1.ShowItems");
}

}  // namespace
}  // namespace orl::platform
