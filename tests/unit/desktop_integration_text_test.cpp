// The texts that install the program for the user: the shortcut script,
// the uninstall entry, the icon name, the shortcut log and the desktop
// entry, checked for both targets' outputs.

#include "setup/desktop_integration_text.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_support.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;

// Compares the whole script, so a change to a single character shows. Stop mode turns a failing
// command into the end of the script, while Make quietly returns for a folder that does not exist.
// Save comes before Add-Content, so a shortcut that could not be saved is not logged.
TEST(ShortcutScriptTest, EveryLineInPlaceWithQuotesDoubledInsideTheLiterals) {
  const std::string script = shortcutScript({
      .target = R"(C:\Users\O'Brien\AppData\Local\Orlinde\Orlinde.exe)",
      .workingDirectory = R"(C:\Users\O'Brien\AppData\Local\Orlinde)",
      .icon = R"(C:\Users\O'Brien\AppData\Local\Orlinde\app-1a2b3c4d-5.ico)",
      .log = R"(C:\Users\O'Brien\AppData\Local\Orlinde\shortcuts.txt)",
  });
  const std::string expected =
      "$ErrorActionPreference='Stop';\n"
      "$ws = New-Object -ComObject WScript.Shell;\n"
      "function Make($dir){\n"
      "  if(-not $dir -or -not (Test-Path -LiteralPath $dir)){ return }\n"
      "  $l = $ws.CreateShortcut([IO.Path]::Combine($dir, 'Orlinde.lnk'));\n"
      "  $l.TargetPath = 'C:\\Users\\O''Brien\\AppData\\Local\\Orlinde\\Orlinde.exe';\n"
      "  $l.WorkingDirectory = 'C:\\Users\\O''Brien\\AppData\\Local\\Orlinde';\n"
      "  $l.IconLocation = 'C:\\Users\\O''Brien\\AppData\\Local\\Orlinde\\app-1a2b3c4d-5.ico';\n"
      "  $l.Description = 'Download videos and MP3';\n"
      "  $l.Save();\n"
      "  Add-Content -LiteralPath 'C:\\Users\\O''Brien\\AppData\\Local\\Orlinde\\shortcuts.txt' "
      "-Encoding UTF8 -Value $l.FullName\n"
      "}\n"
      "Make ([Environment]::GetFolderPath('Desktop'));\n"
      "Make ([Environment]::GetFolderPath('Programs'))";
  EXPECT_EQ(script, expected);
  // Two marks double to four, and the enclosing pair makes six.
  EXPECT_EQ(powershellLiteral("''"), "''''''");
  EXPECT_EQ(powershellLiteral(""), "''");
}

// Reads a single-quoted string at the start of text as PowerShell does:
// any of ' and U+2018 to U+201B ends it, and two of them in a row stand
// for the second. Returns the value and what follows the literal.
std::pair<std::string, std::string_view> readPowershellLiteral(std::string_view text) {
  // Gives the byte length of the quote mark at a position, or 0 if there is none: 1 for the ASCII
  // mark, 3 for E2 80 98 to E2 80 9B. The curly double quotes, E2 80 9C and E2 80 9D, fall outside
  // that range and count as text. A position equal to the size is allowed, and substr then yields
  // an empty view.
  auto quoteLength = [&](std::size_t at) -> std::size_t {
    if (at < text.size() && text[at] == '\'') return 1;
    if (text.substr(at, 2) == "\xE2\x80" && at + 2 < text.size()) {
      // Plain char may be signed, and 0x99 would then compare as a negative number and miss the
      // range.
      const auto last = static_cast<unsigned char>(text[at + 2]);
      if (last >= 0x98 && last <= 0x9B) return 3;
    }
    return 0;
  };
  // Steps over the opening quote. If there is none, the failure is recorded and reading goes on
  // from the first byte.
  std::size_t at = quoteLength(0);
  EXPECT_GT(at, 0u) << text;
  std::string value;
  while (at < text.size()) {
    if (const std::size_t first = quoteLength(at); first > 0) {
      const std::size_t second = quoteLength(at + first);
      // A mark with no second one behind it closes the literal. In O''Brien' the pair adds one
      // mark to the value, and the mark after the n ends it.
      if (second == 0) return {value, text.substr(at + first)};
      // The second mark of a pair is kept, even when the two differ, so a script must double a
      // mark with itself to get the same path back.
      value += text.substr(at + first, second);
      at += first + second;
    } else {
      // Copies one byte at a time, so other UTF-8 characters pass through unchanged.
      value += text[at++];
    }
  }
  ADD_FAILURE() << "no closing quote in " << text;
  return {value, {}};
}

// Whatever the profile folder is called, each path reaches PowerShell as
// one literal that reads back to exactly that path, so no name can end the
// string early (which broke the whole script) or run a command.
TEST(ShortcutScriptTest, EveryQuoteMarkInAFolderNameStaysInsideItsLiteral) {
  // Covers curly and straight marks alone, mixed and at the end of a name, then characters that
  // mean something to PowerShell outside a single-quoted literal.
  const char* names[] = {
      "O\u2019Connor",
      "\u2018quoted\u2019",
      "\u201Bturned",
      "low\u201Aquote",
      "O'Brien",
      "mixed\u2019'\u2018'",
      "ends with\u2019",
      "x\u2019; Start-Process calc; \u2019",
      "OneDrive - X [EU]",
      "$env:USERNAME $(calc)",
      "back`tick`",
      "semi;colon",
      "\u201Cdouble\u201D \"quotes\"",
  };
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::string app = "C:\\Users\\" + name + "\\AppData\\Local\\Orlinde";
    const ShortcutScriptValues values = {.target = app + "\\Orlinde.exe",
                                         .workingDirectory = app,
                                         .icon = app + "\\app-1-2.ico",
                                         .log = app + "\\shortcuts.txt"};
    const std::string script = shortcutScript(values);
    // Pairs the script text in front of each literal with the path that must be read back from it.
    const std::pair<std::string, std::string> assignments[] = {
        {"  $l.TargetPath = ", values.target},
        {"  $l.WorkingDirectory = ", values.workingDirectory},
        {"  $l.IconLocation = ", values.icon},
        {"  Add-Content -LiteralPath ", values.log},
    };
    for (const auto& [start, path] : assignments) {
      // The newline ties the match to the start of a script line.
      const auto at = script.find("\n" + start);
      ASSERT_NE(at, std::string::npos) << start;
      // Skips the newline and the prefix, so reading begins at the opening quote.
      const auto [value, rest] =
          readPowershellLiteral(std::string_view(script).substr(at + 1 + start.size()));
      EXPECT_EQ(value, path);
      EXPECT_TRUE(rest.starts_with(";\n") || rest.starts_with(" -Encoding UTF8 -Value"))
          << std::string(rest.substr(0, 40));
    }
  }
}

// Follows the values through regAddArguments, one reg command for each, with /f so that an
// existing value is replaced without a question. The folder has a space in it on purpose:
// UninstallString is a command line, so its data carries quotes around the program and leaves
// --uninstall outside them, while DisplayIcon and InstallLocation are stored bare.
TEST(UninstallEntryTest, EightValuesInOrderWithTheProgramQuotedOnce) {
  const std::string app = R"(C:\Users\Ann Lee\AppData\Local\Orlinde)";
  std::vector<std::vector<std::string>> commands;
  for (const auto& value :
       uninstallEntryValues(app + R"(\app-1-2.ico)", app, app + R"(\Orlinde.exe)")) {
    commands.push_back(regAddArguments(value));
  }
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orlinde";
  const std::vector<std::vector<std::string>> expected = {
      {"add", key, "/v", "DisplayName", "/t", "REG_SZ", "/d", "Orlinde", "/f"},
      {"add", key, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "1.0", "/f"},
      {"add", key, "/v", "Publisher", "/t", "REG_SZ", "/d", "Velmora", "/f"},
      {"add", key, "/v", "DisplayIcon", "/t", "REG_SZ", "/d", app + R"(\app-1-2.ico)", "/f"},
      {"add", key, "/v", "InstallLocation", "/t", "REG_SZ", "/d", app, "/f"},
      {"add", key, "/v", "UninstallString", "/t", "REG_SZ", "/d",
       "\"" + app + "\\Orlinde.exe\" --uninstall", "/f"},
      {"add", key, "/v", "NoModify", "/t", "REG_DWORD", "/d", "1", "/f"},
      {"add", key, "/v", "NoRepair", "/t", "REG_DWORD", "/d", "1", "/f"},
  };
  EXPECT_EQ(commands, expected);
}

// The name joins the first eight hex digits of the icon's SHA-1 with the given seconds, and the
// extension is .ico unless another is passed.
TEST(RotatedIconNameTest, DigestPrefixAndSeconds) {
  // SHA-1 of "abc" begins a9993e36.
  EXPECT_EQ(rotatedIconName("abc", 1765843200), "app-a9993e36-1765843200.ico");
  // Equal bytes in the same second give the same name, so a second write then lands on the same
  // file.
  EXPECT_EQ(rotatedIconName("abc", 1765843200), rotatedIconName("abc", 1765843200));
  EXPECT_EQ(rotatedIconName("abc", 7, ".png"), "app-a9993e36-7.png");
}

TEST(ShortcutLogTest, ByteOrderMarkCrLfAndEmptyLines) {
  // Windows PowerShell's UTF8 encoding puts a byte order mark at the start of a new file. Left in
  // place it would become part of the first path, which would then match no file. The empty line
  // and the one holding two spaces yield no entry.
  const std::string log =
      "\xEF\xBB\xBF"
      "C:\\Users\\a\\Desktop\\Orlinde.lnk\r\n\r\n  \r\n"
      "C:\\Users\\a\\Start Menu\\Orlinde.lnk\r\n";
  EXPECT_EQ(shortcutLogEntries(log),
            (std::vector<std::string>{"C:\\Users\\a\\Desktop\\Orlinde.lnk",
                                      "C:\\Users\\a\\Start Menu\\Orlinde.lnk"}));
  EXPECT_EQ(shortcutLogEntries(""), std::vector<std::string>{});
}

// A shortcut may be removed when its folder is a known one and its name is a listed name plus the
// extension; both are needed. Letter case does not matter for Windows paths.
TEST(RemovableShortcutTest, OnlyNamedShortcutsInsideTheKnownFolders) {
  const std::vector<std::string> known = {
      R"(C:\Users\a\Desktop)",
      R"(C:\Users\a\AppData\Roaming\Microsoft\Windows\Start Menu\Programs)"};
  const std::vector<std::string> names = {"Orlinde", "Orlinde Downloader"};
  // The refused cases each break one condition: a foreign name, an extension that is not last, an
  // unknown folder or drive, a path without a folder, or the folder itself. Desktop\..\Orlinde.lnk
  // starts with a known folder as text but really lies in C:\Users\a, so comparing prefixes would
  // not be enough.
  const std::pair<const char*, bool> cases[] = {
      {R"(C:\Users\a\Desktop\Orlinde.lnk)", true},
      {R"(c:\users\A\DESKTOP\ORLINDE.LNK)", true},
      {R"(C:\Users\a\Desktop\Orlinde Downloader.lnk)", true},
      {R"(C:\Users\a\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Orlinde.lnk)", true},
      {R"(C:\Users\a\Desktop\Report.docx)", false},
      {R"(C:\Users\a\Desktop\Orlinde.lnk.txt)", false},
      {R"(C:\Windows\System32\Orlinde.lnk)", false},
      {R"(C:\Users\a\Desktop\..\Orlinde.lnk)", false},
      {R"(C:\Users\a\Desktop)", false},
      {R"(D:\Users\a\Desktop\Orlinde.lnk)", false},
      {R"(Orlinde.lnk)", false},
  };
  for (const auto& [candidate, removable] : cases) {
    EXPECT_EQ(removableShortcut(pn::Flavour::windows, candidate, known, names, ".lnk"), removable)
        << candidate;
  }
  // With no known folders, nothing is removable.
  EXPECT_FALSE(removableShortcut(pn::Flavour::windows, R"(C:\Users\a\Desktop\Orlinde.lnk)", {},
                                 names, ".lnk"));
  // The Linux launchers, inside the known folders only.
  const std::vector<std::string> linuxKnown = {"/home/a/Desktop",
                                               "/home/a/.local/share/applications"};
  EXPECT_TRUE(removableShortcut(pn::Flavour::posix,
                                "/home/a/.local/share/applications/Orlinde.desktop", linuxKnown,
                                names, ".desktop"));
  // The name fits, but the file lies one level above the applications folder.
  EXPECT_FALSE(removableShortcut(pn::Flavour::posix, "/home/a/.local/share/Orlinde.desktop",
                                 linuxKnown, names, ".desktop"));
  EXPECT_FALSE(removableShortcut(pn::Flavour::posix, "/home/a/Desktop/../.bashrc", linuxKnown,
                                 names, ".desktop"));
}

// Every entry must pass the desktop's own validator, whatever the home
// folder holds, and its Exec line must name the file exactly.
TEST(DesktopEntryTest, QuotedAndEscapedForAnyHomeFolder) {
#ifdef _WIN32
  // The skip returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "desktop-file-validate is a Linux tool";
#endif
  test::TempDir dir;
  // These hold the characters that are special in an Exec line, a quoted argument or a string
  // value: spaces, quotes, $, %, backticks and backslashes, plus letters outside ASCII.
  const std::string homes[] = {"/home/ann", "/home/Ann Lee", "/home/o'brien \"x\"",
                               "/home/cost$5 100% `x` back\\slash", "/home/ü 文"};
  for (const auto& home : homes) {
    SCOPED_TRACE(home);
    const std::string app = home + "/.local/share/Orlinde";
    const std::string entry = desktopEntry(
        {.executable = app + "/orlinde", .appDir = app, .icon = app + "/app-1a2b3c4d.png"});
    const std::string file = dir / "Orlinde.desktop";
    ASSERT_TRUE(platform::writeFile(file, entry));
    // The result is 0 when the validator ran and accepted the file; a validator that is not
    // installed also fails here, since the shell then returns a nonzero status. The odd home
    // folder appears in the entry's text, not in this command.
    EXPECT_EQ(std::system(("desktop-file-validate " + file).c_str()), 0) << entry;
  }
  // The program runs through sh, which execs the path it is given as $0.
  const std::string shExec = R"(Exec=sh -c "exec \\"\\$0\\" \\"\\$@\\"" )";
  // A path without special characters follows the sh command unquoted. Undoing the string level
  // and then the Exec quoting turns \\"\\$0\\" into "$0", so sh receives: exec "$0" "$@".
  const std::string plain = desktopEntry({.executable = "/home/ann/.local/share/Orlinde/orlinde",
                                          .appDir = "/home/ann/.local/share/Orlinde",
                                          .icon = "/home/ann/.local/share/Orlinde/app.png"});
  EXPECT_NE(plain.find("\n" + shExec + "/home/ann/.local/share/Orlinde/orlinde\n"),
            std::string::npos)
      << plain;
  // The uninstall action uses the same command with --uninstall behind the path, which sh hands on
  // through "$@".
  EXPECT_NE(plain.find("\n[Desktop Action Uninstall]\nName=Uninstall\n" + shExec +
                       "/home/ann/.local/share/Orlinde/orlinde --uninstall\n"),
            std::string::npos);
  // The path holds one backslash, written twice here for C++. Exec quoting makes it two and the
  // string level four; the $ gets one backslash, which becomes two, and the % becomes %%.
  const std::string odd = desktopEntry(
      {.executable = "/home/a b/$x%\\/orlinde", .appDir = "/a b", .icon = "/a b/app.png"});
  // Quoted, with $ and \ escaped inside the quotes, % doubled, then the
  // string level's backslashes doubled again.
  EXPECT_NE(odd.find("\n" + shExec + R"("/home/a b/\\$x%%\\\\/orlinde")" + "\n"), std::string::npos)
      << odd;
}

}  // namespace
}  // namespace orl::setup
