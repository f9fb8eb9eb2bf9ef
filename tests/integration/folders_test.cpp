// The folder picker's routes through the real binary: listing with the
// sandbox home's places, choosing, creating, resetting, and opening the
// output folder with the desktop's opener.

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::test {
namespace {

namespace pn = orl::pathnames;

// Each test talks to its own running program, whose sandbox home is given just Desktop and Videos.
// The expected places and folder counts rest on those two, so adding a folder in SetUp changes
// what the listing test must expect.
class FolderRoutes : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the program
    // would still be started.
    if (IsSkipped()) return;
    sandbox.installFakeBrowser("xdg-open");
    ASSERT_TRUE(platform::createDirectories(pn::join(sandbox.home(), "Desktop")));
    ASSERT_TRUE(platform::createDirectories(pn::join(sandbox.home(), "Videos")));
    start({"ORL_FAKE_BROWSER_LIFETIME_MS=0"});
  }

  nlohmann::json body(const HttpAnswer& a) const {
    // With exceptions off, a body that is not JSON parses to a discarded value instead of throwing
    // here.
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  std::string home(const std::string& name) const { return pn::join(sandbox.home(), name); }
};

TEST_F(FolderRoutes, ListsRootViewAndFolders) {
  const auto root = body(get("/api/folder/list"));
  EXPECT_EQ(root["path"], "");
  EXPECT_EQ(root["dirs"], nlohmann::json::array());
  EXPECT_EQ(root["places"], (nlohmann::json{{{"name", "Desktop"}, {"path", home("Desktop")}},
                                            {{"name", "Videos"}, {"path", home("Videos")}}}));
  // Must stop the test when empty, since indexing a const empty array is undefined.
  ASSERT_FALSE(root["drives"].empty());
  EXPECT_EQ(root["drives"][0], (nlohmann::json{{"name", "/"}, {"path", "/"}}));

  // The trailing slash is sent on purpose: the answer's path must come back without it.
  const HttpAnswer listed = get("/api/folder/list?path=" + sandbox.home() + "/");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto j = body(listed);
  EXPECT_EQ(j["path"], sandbox.home());
  EXPECT_EQ(j["parent"], pn::parent(sandbox.home()));
  EXPECT_EQ(j["dirs"].size(), 2u);

  const HttpAnswer missing = get("/api/folder/list?path=" + home("missing"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body(missing)["error"],
            "Windows would not let the app open that folder. Pick another one.");
}

TEST_F(FolderRoutes, ChoosesCreatesResetsAndOpens) {
  // The spaces around the name must be trimmed, so " Clips " becomes the folder "Clips".
  const HttpAnswer made = post(
      "/api/folder/mkdir", nlohmann::json{{"parent", home("Videos")}, {"name", " Clips "}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string clips = pn::join(home("Videos"), "Clips");
  EXPECT_EQ(body(made)["path"], clips);

  const HttpAnswer chosen = post("/api/folder/set", nlohmann::json{{"path", clips}}.dump());
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(body(chosen)["outdir"], clips);
  EXPECT_EQ(state()["outdir"], clips);
  // Choosing a folder must leave no file behind in it.
  EXPECT_TRUE(platform::folderEntries(clips).empty());

  ASSERT_EQ(post("/api/folder/open", "{}").body, "{\"ok\":true}\n");
  std::vector<std::vector<std::string>> starts;
  // The opener runs as a separate process, so its logged start may come after the route's answer.
  ASSERT_TRUE(waitFor([&] { return !(starts = sandbox.browserStarts()).empty(); }));
  EXPECT_EQ(starts.front(), std::vector<std::string>{clips});

  const HttpAnswer reset = post("/api/folder/reset", "{}");
  ASSERT_EQ(reset.status, 200);
  EXPECT_EQ(body(reset)["outdir"], home("Downloads"));
  // SetUp makes no Downloads folder, so the program itself has to create it.
  EXPECT_TRUE(platform::isDirectory(home("Downloads")));

  // The guard lets only the route's own members through.
  EXPECT_NE(post("/api/folder/reset", R"({"path":"/"})").status, 200);
  // Shows that the "/" in the refused body was not taken as the output folder.
  EXPECT_EQ(state()["outdir"], home("Downloads"));
}

}  // namespace
}  // namespace orl::test
