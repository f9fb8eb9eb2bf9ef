// The folder routes' answers, called in memory on a context whose
// application folder and output folder lie in a temporary folder.

#include "server/folder_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "server/app_context.h"
#include "support/fake_request.h"
#include "support/test_support.h"

namespace orl::server {
namespace {

namespace pn = orl::pathnames;

constexpr std::string_view kCannotOpen =
    "Windows would not let the app open that folder. Pick another one.";
constexpr std::string_view kNoFolder = "That folder does not exist.";
constexpr std::string_view kNameMessage =
    R"(A folder name cannot be empty or contain \ / : * ? " < > |)";
constexpr std::string_view kNoParent = "Open a folder first, then create the new folder inside it.";

struct Answer {
  unsigned status;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The answer's body as the JSON writer makes it ("<" and ">" escaped).
std::string error(std::string_view sentence) {
  std::string body = nlohmann::json{{"error", sentence}}.dump() + "\n";
  for (const auto& [from, to] : {std::pair{"<", "\\u003c"}, std::pair{">", "\\u003e"}}) {
    for (std::size_t at; (at = body.find(from)) != std::string::npos;) body.replace(at, 1, to);
  }
  return body;
}

// Percent-encodes everything but letters and digits.
std::string encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct FolderRoutesFixture : ::testing::Test {
  test::TempDir tmp;
  server::AppContext app;
  std::string start = tmp / "start";

  FolderRoutesFixture() {
    app.state.paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
    app.output.loadConfig(start);
  }

  Answer call(const http::Handler& handler, const std::string& path, const std::string& body) {
    auto req = test::makeRequest("POST", path, {{"Content-Type", "application/json"}}, body);
    http::Response res;
    handler(req, res);
    return {res.status, res.body};
  }
  Answer list(const std::string& query) {
    auto req = test::makeRequest("GET", "/api/folder/list" + query);
    http::Response res;
    listFolderHandler()(req, res);
    return {res.status, res.body};
  }
  Answer set(const std::string& path) {
    return call(setFolderHandler(app), "/api/folder/set", nlohmann::json{{"path", path}}.dump());
  }
  Answer mkdir(const std::string& parent, const std::string& name) {
    return call(makeFolderHandler(), "/api/folder/mkdir",
                nlohmann::json{{"parent", parent}, {"name", name}}.dump());
  }
  std::string stored() {
    auto text = platform::readFile(app.state.paths.outdirFile, 4096);
    return text ? *text : "";
  }
};

TEST_F(FolderRoutesFixture, NoPathAnswersTheRootView) {
  for (const std::string query : {"", "?path=", "?path=+%20%09", "?other=x"}) {
    const Answer a = list(query);
    ASSERT_EQ(a.status, 200u) << query;
    const auto j = a.json();
    EXPECT_EQ(j["path"], "") << query;
    EXPECT_EQ(j["parent"], "") << query;
    EXPECT_EQ(j["dirs"], nlohmann::json::array()) << query;
    EXPECT_TRUE(j["places"].is_array()) << query;
    ASSERT_TRUE(j["drives"].is_array()) << query;
    EXPECT_FALSE(j["drives"].empty()) << query;
  }
  // The members come in a fixed order.
  EXPECT_TRUE(list("").body.starts_with(R"({"places":[)"));
}

TEST_F(FolderRoutesFixture, ListsAFolderWithItsCleanedPathAndParent) {
  ASSERT_TRUE(platform::createDirectories(tmp / "b"));
  ASSERT_TRUE(platform::createDirectories(tmp / "A"));
  ASSERT_TRUE(platform::createDirectories(tmp / ".hidden"));
  const std::string sent = "  " + tmp.path() + "/./b/../ ";
  const Answer a = list("?path=" + encode(sent));
  ASSERT_EQ(a.status, 200u) << a.body;
  const auto j = a.json();
  EXPECT_EQ(j["path"], tmp.path());
  EXPECT_EQ(j["parent"], pn::parent(tmp.path()));
  const nlohmann::json dirs = {{{"name", "A"}, {"path", tmp / "A"}},
                               {{"name", "b"}, {"path", tmp / "b"}},
                               {{"name", "start"}, {"path", start}}};
  EXPECT_EQ(j["dirs"], dirs);
}

TEST_F(FolderRoutesFixture, AFolderThatCannotBeReadIsRefused) {
  ASSERT_TRUE(platform::writeFile(tmp / "file.txt", "x"));
  for (const std::string& path : {tmp / "missing", tmp / "file.txt"}) {
    const Answer a = list("?path=" + encode(path));
    EXPECT_EQ(a.status, 400u) << path;
    EXPECT_EQ(a.body, error(kCannotOpen)) << path;
  }
}

TEST_F(FolderRoutesFixture, SetStoresTheCleanedFolderAfterTheWriteTest) {
  const std::string chosen = tmp / "chosen";
  ASSERT_TRUE(platform::createDirectories(chosen));
  const Answer a = set(" " + chosen + "/sub/.. ");
  ASSERT_EQ(a.status, 200u) << a.body;
  EXPECT_EQ(a.json(), (nlohmann::json{{"outdir", chosen}}));
  EXPECT_EQ(app.output.folder(), chosen);
  EXPECT_EQ(stored(), chosen + "\r\n");
  EXPECT_TRUE(platform::folderEntries(chosen).empty()) << "no write-test file is left";
}

TEST_F(FolderRoutesFixture, SetRefusesWhatIsNoFolderAndChangesNothing) {
  ASSERT_TRUE(platform::writeFile(tmp / "file.txt", "x"));
  for (const std::string& path :
       {std::string(), std::string("  "), tmp / "missing", tmp / "file.txt"}) {
    const Answer a = set(path);
    EXPECT_EQ(a.status, 400u) << path;
    EXPECT_EQ(a.body, error(kNoFolder)) << path;
  }
  EXPECT_EQ(call(setFolderHandler(app), "/api/folder/set", R"({"path":5})").body,
            error("Malformed JSON request."));
  EXPECT_EQ(app.output.folder(), start);
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(platform::pathExists(tmp / "missing"));
}

#ifndef _WIN32
TEST_F(FolderRoutesFixture, SetRefusesAFolderThatTakesNoFiles) {
  // Even root cannot create files among the kernel's process folders.
  ASSERT_TRUE(platform::isDirectory("/proc/self"));
  const Answer a = set("/proc/self");
  EXPECT_EQ(a.status, 400u);
  EXPECT_EQ(a.body, error("The app cannot save files in that folder. Pick another one."));
  EXPECT_EQ(app.output.folder(), start);
}
#endif

TEST_F(FolderRoutesFixture, SetReportsAFailureToRememberTheFolder) {
  // A folder where outdir.txt should be written makes the write fail.
  ASSERT_TRUE(platform::createDirectories(app.state.paths.outdirFile));
  const std::string chosen = tmp / "chosen";
  ASSERT_TRUE(platform::createDirectories(chosen));
  const Answer a = set(chosen);
  EXPECT_EQ(a.status, 400u);
  const std::string message = a.json().value("error", "");
  EXPECT_TRUE(message.starts_with("Could not use that folder: ")) << message;
  EXPECT_GT(message.size(), std::string("Could not use that folder: ").size());
  // The folder holds for this run, as settings decide.
  EXPECT_EQ(app.output.folder(), chosen);
}

TEST_F(FolderRoutesFixture, MkdirChecksTheNameFirstThenTheParent) {
  ASSERT_TRUE(platform::writeFile(tmp / "file.txt", "x"));
  for (const std::string name :
       {"", "  ", ".", " .. ", "a:b", "a/b", "a\\b", "*", "?", "\"", "<", ">", "|"}) {
    EXPECT_EQ(mkdir(tmp.path(), name).body, error(kNameMessage)) << name;
    EXPECT_EQ(mkdir("", name).body, error(kNameMessage)) << "name before parent: " << name;
  }
  for (const std::string& parent :
       {std::string(), std::string(" \t"), tmp / "missing", tmp / "file.txt"}) {
    const Answer a = mkdir(parent, "Holiday");
    EXPECT_EQ(a.status, 400u) << parent;
    EXPECT_EQ(a.body, error(kNoParent)) << parent;
  }
  EXPECT_FALSE(platform::pathExists(tmp / "Holiday"));
  EXPECT_FALSE(platform::pathExists(tmp / "missing"));
}

TEST_F(FolderRoutesFixture, MkdirCreatesOneFolderAndAcceptsAnExistingName) {
  const Answer a = mkdir(" " + tmp.path() + " ", "  Holiday ");
  ASSERT_EQ(a.status, 200u) << a.body;
  const std::string made = tmp / "Holiday";
  EXPECT_EQ(a.json(), (nlohmann::json{{"path", made}}));
  EXPECT_TRUE(platform::isDirectory(made));
  EXPECT_EQ(mkdir(tmp.path(), "Holiday").body, a.body);
  ASSERT_TRUE(platform::writeFile(tmp / "taken", "x"));
  EXPECT_EQ(mkdir(tmp.path(), "taken").json(), (nlohmann::json{{"path", tmp / "taken"}}));
#ifndef _WIN32
  EXPECT_EQ(mkdir("/proc/self", "new").body, error("Could not create that folder here."));
#endif
}

TEST_F(FolderRoutesFixture, ResetStoresTheDownloadsFolderAndAlwaysAnswers) {
  test::TempDir home;
  test::EnvOverride env;
  env.pointHomeAt(home.path());
  const auto reset = [&] { return call(resetFolderHandler(app), "/api/folder/reset", "{}"); };
  const std::string downloads = home / "Downloads";
  Answer a = reset();
  ASSERT_EQ(a.status, 200u);
  EXPECT_EQ(a.json(), (nlohmann::json{{"outdir", downloads}}));
  EXPECT_TRUE(platform::isDirectory(downloads));
  EXPECT_EQ(stored(), downloads + "\r\n");

  // Downloads cannot be made: the folder in effect stays and is answered.
  ASSERT_TRUE(set(start).status == 200u);
  ASSERT_TRUE(platform::removeTree(downloads));
  ASSERT_TRUE(platform::writeFile(downloads, "in the way"));
  a = reset();
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.json(), (nlohmann::json{{"outdir", start}}));
}

}  // namespace
}  // namespace orl::server
