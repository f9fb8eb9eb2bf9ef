// Every library linked into the program is named on this build's licence
// page and in the THIRD-PARTY-NOTICES.txt beside it, and the other
// system's libraries on neither. What was linked comes from the linker's
// map of the program (orlinde.map in the build folder), not from our own
// list, so a library added to the link without its notice fails here.

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pathnames.h"
#include "server/embedded.h"
#include "server/pages.h"
#include "support/test_support.h"

namespace orl::server {
namespace {

namespace pn = orl::pathnames;

// A library file's name without its folder, "lib" kept, from the first
// ".a", ".so" or ".dll" on: "/usr/lib/x86_64-linux-gnu/libcrypto.so.3" is
// "libcrypto". Empty for object files and anything else.
std::string libraryStem(std::string path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  if (!path.starts_with("lib")) return {};
  for (const char* end : {".a", ".so", ".dll"}) {
    const std::size_t at = path.find(end);
    if (at != std::string::npos) return path.substr(0, at);
  }
  return {};
}

// The libraries the linker loaded, from the "LOAD <file>" lines of its map.
std::set<std::string> linkedLibraries(const std::string& map) {
  std::set<std::string> stems;
  std::istringstream lines(map);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("LOAD ")) continue;
    std::string file = line.substr(5);
    while (!file.empty() && (file.back() == '\r' || file.back() == ' ')) file.pop_back();
    if (std::string stem = libraryStem(file); !stem.empty()) stems.insert(stem);
  }
  return stems;
}

struct Libraries {
  // Library file stem -> the name its notice must carry.
  std::map<std::string, std::string> named;
  // Part of the operating system or the compiler's support for it, or our
  // own: no notice needed.
  std::set<std::string> exempt;
  // Header-only libraries, compiled into our own objects, and libraries
  // loaded when first used: no map shows them; named always.
  std::vector<std::string> unmapped;
  // The other system's libraries, named on neither.
  std::vector<std::string> elsewhere;
};

Libraries thisTarget() {
  Libraries l;
  l.unmapped = {"Boost", "JSON for Modern C++"};
#ifdef _WIN32
  l.named = {{"libstdc++", "libstdc++"},
             {"libgcc", "libgcc"},
             {"libgcc_eh", "libgcc"},
             {"libwinpthread", "winpthreads"},
             {"libpthread", "winpthreads"},
             {"libmingw32", "mingw-w64"},
             {"libmingwex", "mingw-w64"},
             {"libmoldname", "mingw-w64"},
             {"libmsvcrt", "mingw-w64"},
             {"libuuid", "mingw-w64"},
             {"libz", "zlib"}};
  // Import libraries of Windows' own DLLs (CMake adds a few by default).
  l.exempt = {"libkernel32", "libuser32",   "libadvapi32", "libshell32", "libole32",
              "liboleaut32", "libws2_32",   "libmswsock",  "libbcrypt",  "libiphlpapi",
              "libgdi32",    "libcomdlg32", "libwinspool", "libwinhttp", "libcrypt32"};
  l.elsewhere = {"OpenSSL", "curl"};
#else
  l.named = {{"libcrypto", "OpenSSL"}, {"libssl", "OpenSSL"}, {"libz", "zlib"}};
  l.unmapped.push_back("curl");
  // The C library and the compiler's runtime are the system's own shared
  // libraries (the sanitizers' only in test builds).
  l.exempt = {"libc",     "libc_nonshared", "libm",  "libmvec", "libstdc++", "libgcc",
              "libgcc_s", "libpthread",     "libdl", "librt",   "libasan",   "libubsan"};
  l.elsewhere = {"mingw-w64", "winpthreads", "GCC runtime"};
#endif
  return l;
}

TEST(ThirdPartyNoticesTest, EveryLinkedLibraryIsNamedOnTheLicencePageAndInTheNotices) {
  if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
  const std::string build = pn::parent(test::helperDir());
  auto map = platform::readFile(pn::join(build, "orlinde.map"), 64 << 20);
  ASSERT_TRUE(map) << map.error().message;
  auto notices = platform::readFile(pn::join(build, "THIRD-PARTY-NOTICES.txt"), 1 << 20);
  ASSERT_TRUE(notices) << notices.error().message;
  const auto page = embedded::legalFile("web/legal/licenses.html");
  ASSERT_TRUE(page);
  const std::string licences = renderLegal(*page, false);

  const Libraries libs = thisTarget();
  const std::set<std::string> linked = linkedLibraries(*map);
  ASSERT_FALSE(linked.empty()) << "the map lists no library";
  std::vector<std::string> names = libs.unmapped;
  for (const std::string& stem : linked) {
    if (stem.starts_with("liborl_") || libs.exempt.contains(stem)) continue;
    const auto known = libs.named.find(stem);
    if (known == libs.named.end()) {
      ADD_FAILURE() << stem << " is linked: give it a notice in notices/ and ORL_NOTICES, "
                    << "and its name here";
      continue;
    }
    names.push_back(known->second);
  }
  for (const std::string& name : names) {
    EXPECT_NE(licences.find(name), std::string::npos) << name << " is not on the licence page";
    EXPECT_NE(notices->find(name), std::string::npos) << name << " is not in the notices";
  }
  for (const std::string& name : libs.elsewhere) {
    EXPECT_EQ(licences.find(name), std::string::npos) << name << " is not in this build";
    EXPECT_EQ(notices->find(name), std::string::npos) << name << " is not in this build";
  }
  // The helper programs setup fetches are in the notices whatever the build.
  for (const char* tool :
       {"yt-dlp 2026.10.26", "FFmpeg", "Unlicense", "GNU General Public", "deno 2.9.5",
        "MIT License", "https://github.com/denoland/deno/releases/download/v2.9.5/"}) {
    EXPECT_NE(notices->find(tool), std::string::npos) << tool;
  }
  for (const char* tool : {"deno 2.9.5", "MIT License"}) {
    EXPECT_NE(licences.find(tool), std::string::npos) << tool << " is not on the licence page";
  }
}

}  // namespace
}  // namespace orl::server
