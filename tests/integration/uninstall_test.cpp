// The uninstall through the real binary: downloads stopped before the
// answer, the launchers gone and nothing else, the API closed, the file
// manager at the application folder, and the program's end.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;

const std::string kOk = "{\"ok\":true}\n";
const std::string kUnexpected =
    "{\"error\":\"The app folder has an unexpected name, so nothing was removed.\"}\n";
const std::string kUninstalling = "{\"error\":\"Uninstalling...\"}\n";

std::set<std::string> filesUnder(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files.insert(entry.path().string());
  }
  return files;
}

class Uninstall : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    installStandIn();
    sandbox.installFakeBrowser("xdg-open");
    desktop = pn::join(sandbox.home(), "Desktop");
    menu = pn::join(sandbox.dataHome(), "applications");
    for (const auto& folder : {desktop, menu, sandbox.path("elsewhere")}) {
      ASSERT_TRUE(platform::createDirectories(folder));
    }
    launchers = {pn::join(desktop, "Orlinde.desktop"), pn::join(menu, "Orlinde.desktop"),
                 pn::join(desktop, "Orlinde Downloader.desktop")};
    for (const auto& f : launchers) ASSERT_TRUE(platform::writeFile(f, "[Desktop Entry]\n"));
    // The log names a file outside the launcher folders: it stays.
    strangers = {sandbox.path("elsewhere/Orlinde.desktop"), pn::join(desktop, "Notes.desktop"),
                 pn::join(outDir(), "song.mp3")};
    for (const auto& f : strangers) ASSERT_TRUE(platform::writeFile(f, "mine"));
    ASSERT_TRUE(platform::writeFile(pn::join(paths.appDir, "shortcuts.txt"),
                                    strangers[0] + "\n" + launchers[0] + "\n"));
    ASSERT_TRUE(platform::writeFile(pn::join(paths.appDir, "app-01234567-1.png"), "icon"));
    start({"ORL_FAKE_BROWSER_LIFETIME_MS=0", "ORL_FAKE_YTDLP_SCRIPT=" + scriptFile()});
  }

  bool launchersGone() const {
    return std::ranges::none_of(launchers, [](const auto& f) { return platform::pathExists(f); });
  }
  bool strangersKept() const {
    return std::ranges::all_of(strangers, [](const auto& f) { return platform::pathExists(f); });
  }

  std::string desktop;
  std::string menu;
  std::vector<std::string> launchers;
  std::vector<std::string> strangers;
};

TEST_F(Uninstall, StopsDownloadsRemovesTheLaunchersOpensTheFolderAndEnds) {
  writeScript("[job]\nprint PROG| 5.0%|NA|NA|1|NA|NA\nwaitfor " + gate() + "\n");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  waitForJob(id, [](const auto& j) { return j["stage"] == "Downloading"; });
  std::ifstream pidFile(sandbox.path("ytdlp.pids"));
  std::vector<std::int64_t> pids;
  for (std::int64_t pid; pidFile >> pid;) pids.push_back(pid);
  ASSERT_FALSE(pids.empty());
  const auto appFiles = filesUnder(paths.appDir);

  const auto answer = post("/api/uninstall", "{}");
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kOk);
  // The download's tool (a child the job reaps) ended before the answer.
  EXPECT_TRUE(std::ranges::none_of(pids, [](auto pid) { return platform::processAlive(pid); }));
  EXPECT_TRUE(launchersGone());
  EXPECT_TRUE(strangersKept());
  // The cancelled download joins the list of finished downloads, which is
  // left in the folder with the rest for the user to delete.
  auto expected = appFiles;
  expected.insert(paths.historyFile);
  EXPECT_EQ(filesUnder(paths.appDir), expected) << "no file of the application folder goes";

  const auto state = get("/api/state");
  EXPECT_EQ(state.status, 503);
  EXPECT_EQ(state.body, kUninstalling);
  EXPECT_EQ(get("/api/ping").status, 200);
  const auto again = post("/api/uninstall", "{}");
  EXPECT_EQ(again.status, 503);
  EXPECT_EQ(again.body, kUninstalling);

  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(1800));
  const auto starts = sandbox.browserStarts();
  EXPECT_NE(std::ranges::find(starts, std::vector<std::string>{paths.appDir}), starts.end())
      << "the file manager is shown the application folder";
  EXPECT_TRUE(jobFilesGone());
}

TEST_F(Uninstall, AnAppFolderReachedThroughALinkIsRefusedAndALaterRequestAccepted) {
  const std::string real = paths.appDir + "-real";
  fs::rename(paths.appDir, real);
  fs::create_directory_symlink(real, paths.appDir);
  const auto refused = post("/api/uninstall", "{}");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, kUnexpected);
  EXPECT_EQ(std::ranges::count_if(launchers, [](const auto& f) { return platform::pathExists(f); }),
            3);
  EXPECT_EQ(get("/api/state").status, 200) << "the refusal leaves the program as it was";

  fs::remove(paths.appDir);
  fs::rename(real, paths.appDir);
  const auto accepted = post("/api/uninstall", "{}");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_TRUE(launchersGone());
  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
}

TEST_F(Uninstall, OfTwoRequestsAtOnceOnlyOneGoesAhead) {
  auto first = std::async(std::launch::async, [&] { return post("/api/uninstall", "{}"); });
  auto second = std::async(std::launch::async, [&] { return post("/api/uninstall", "{}"); });
  std::multiset<int> statuses = {first.get().status, second.get().status};
  EXPECT_EQ(statuses.count(200), 1u);
  EXPECT_EQ(statuses.count(409) + statuses.count(503), 1u);
  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace orl::test
