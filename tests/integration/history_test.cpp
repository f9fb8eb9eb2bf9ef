// The list of finished downloads through the real binary: however the
// program ends, the next start shows the same rows; a damaged file, a full
// drive and the setting turned off lose nothing that was kept before.
// The scripted stand-in is yt-dlp and the fake browser is the window.

#include <csignal>
#include <cstring>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/download_instance.h"
#include "jobs/history_record.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/history_records.h"

namespace orl::test {
namespace {

using namespace std::chrono_literals;

const std::string kFinishes =
    "[job]\ntouch {outdir}/{urltail}.mp4\nfilepath {outdir}/{urltail}.mp4\n";
const std::string kFails =
    "[job]\nprint ERROR: [youtube] abc: Private video. Sign in if you've been granted access to "
    "this video\nexit 1\n";
const std::string kHangs =
    "[job]\nprint [download] Destination: {outdir}/x.mp4\nprint PROG| 5.0%|NA|NA|1|NA|NA\nhang\n";

bool isFinished(const nlohmann::json& j) {
  return j["status"] == "done" || j["status"] == "error" || j["status"] == "canceled";
}

class History : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    installStandIn();
    sandbox.installFakeBrowser("chromium");
  }

  // Starts with its window, as a person starts it.
  void startWithWindow() {
    (void)platform::removeFile(sandbox.browserPids());
    start({"ORL_NOWINDOW=", "ORL_FAKE_YTDLP_SCRIPT=" + scriptFile()});
    ASSERT_TRUE(waitFor([&] { return windowPids().size() == 2; })) << "the window never started";
    windowOpenedAt = std::chrono::steady_clock::now();
  }

  std::int64_t downloadWith(const std::string& script, const std::string& name,
                            const std::string& mode = "video") {
    writeScript(script);
    return download(R"({"url":"https://example.com/)" + name + R"(","mode":")" + mode +
                    R"(","title":"Title of )" + name.substr(name.rfind('/') + 1) +
                    R"(","height":720})");
  }
  nlohmann::json finish(std::int64_t id) { return waitForJob(id, isFinished); }
  // One job that finishes, one that fails and one the user cancels.
  void finishFailAndCancel(const std::string& round) {
    EXPECT_EQ(finish(downloadWith(kFinishes, "done-" + round))["status"], "done");
    EXPECT_EQ(finish(downloadWith(kFails, "failed-" + round, "mp3"))["status"], "error");
    const auto canceled = downloadWith(kHangs, "canceled-" + round);
    waitForJob(canceled, [](const auto& j) { return j["stage"] == "Downloading"; });
    post("/api/jobs/cancel", R"({"id":)" + std::to_string(canceled) + "}");
    EXPECT_EQ(finish(canceled)["status"], "canceled");
  }
  enum class Stop { closeWindow, terminate, kill };
  // Ends the program as asked, then starts it again on the same folders.
  void restartAfter(Stop how) {
    switch (how) {
      case Stop::closeWindow:
        // A window closed in its first seconds keeps the program; a person
        // closing it later ends the program as Quit does.
        std::this_thread::sleep_until(windowOpenedAt + 6s);
        ASSERT_EQ(::kill(static_cast<pid_t>(windowPids().front()), SIGTERM), 0);
        ASSERT_EQ(instance->waitForExit(60s), 0);
        break;
      case Stop::terminate:
        ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), SIGTERM), 0);
        ASSERT_EQ(instance->waitForExit(60s), 0);
        break;
      case Stop::kill:
        ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), SIGKILL), 0);
        ASSERT_EQ(instance->waitForExit(60s), 128 + SIGKILL);
        break;
    }
    sandbox.killBrowsers();
    startWithWindow();
  }
  std::string historyText() const {
    return platform::readFile(paths.historyFile, 16 << 20).value_or("(missing)");
  }

  std::chrono::steady_clock::time_point windowOpenedAt;
};

TEST_F(History, TheSameRowsComeBackAfterTheWindowClosesASignalOrAKill) {
  struct Way {
    const char* name;
    Stop stop;
    bool runningJobIsRecorded;  // as canceled by the program
  };
  const std::vector<Way> ways = {{"window-closed", Stop::closeWindow, true},
                                 {"SIGTERM", Stop::terminate, true},
                                 {"SIGKILL", Stop::kill, false}};
  startWithWindow();
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    finishFailAndCancel(way.name);
    const auto running = downloadWith(kHangs, std::string("running-") + way.name);
    waitForJob(running, [](const auto& j) { return j["stage"] == "Downloading"; });
    const nlohmann::json before = jobs();
    restartAfter(way.stop);
    if (HasFatalFailure()) return;

    const nlohmann::json after = jobs();
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& j : before) {
      if (isFinished(j)) expected.push_back(j);
    }
    if (way.runningJobIsRecorded) {
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after.back()["id"], running);
      EXPECT_EQ(after.back()["status"], "canceled");
      EXPECT_EQ(after.back()["title"], std::string("Title of running-") + way.name);
      expected.push_back(after.back());
    }
    EXPECT_EQ(after, expected);
    // A new job's id follows every one the list shows.
    if (!way.runningJobIsRecorded) {
      const auto next = downloadWith(kFinishes, "after-kill");
      EXPECT_EQ(next, after.back()["id"].get<std::int64_t>() + 1);
      finish(next);
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(paths.historyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(History, RetryAndRemoveWorkOnRowsFromAnEarlierRun) {
  startWithWindow();
  const auto failed = finish(downloadWith(kFails, "failed", "mp3"));
  const auto done = finish(downloadWith(kFinishes, "done"));
  const auto second = finish(downloadWith(kFinishes, "second"));
  ASSERT_TRUE(platform::removeFile(done["file"].get<std::string>()));
  restartAfter(Stop::terminate);

  const std::string doneId = R"({"id":)" + done["id"].dump() + "}";
  const auto gone = post("/api/jobs/open", doneId);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "{\"error\":\"The file was moved or deleted.\"}\n");
  EXPECT_EQ(post("/api/jobs/show", R"({"id":)" + second["id"].dump() + "}").status, 200);

  writeScript(kFinishes);
  post("/api/jobs/retry", R"({"id":)" + failed["id"].dump() + "}");
  const auto retried = finish(failed["id"].get<std::int64_t>());
  EXPECT_EQ(retried["status"], "done");
  EXPECT_EQ(retried["quality"], "MP3 audio");
  const std::string log = platform::readFile(sandbox.path("ytdlp.log"), 1 << 20).value_or("");
  EXPECT_NE(log.rfind("https://example.com/failed"), std::string::npos);

  post("/api/jobs/remove", doneId);
  restartAfter(Stop::kill);
  std::vector<nlohmann::json> ids;
  for (const auto& j : jobs()) ids.push_back(j["id"]);
  EXPECT_EQ(ids, (std::vector<nlohmann::json>{failed["id"], second["id"]}));
  EXPECT_EQ(jobs()[0]["status"], "done") << "the retry's outcome was kept";

  post("/api/jobs/clear", "{}");
  EXPECT_EQ(jobs(), nlohmann::json::array());
  EXPECT_EQ(historyText().find(R"("id":)"), std::string::npos) << historyText();
}

TEST_F(History, ADamagedFileGivesEveryGoodRecordAndKeepsThemWhenTrimmed) {
  // Records as an earlier run wrote them, then damage: garbage in the
  // middle, a line that is not UTF-8, and a last record torn by a crash.
  auto record = [](std::int64_t id) {
    return jobs::historyLine(earlierJob(id, jobs::status::error));
  };
  std::string text;
  for (int id = 1; id <= 600; ++id) {
    text += record(id);
    if (id == 300) text += "garbage \x01\x02\n";
    if (id == 400) text += "{\"id\":9999,\"url\":\"https://example.com/\xff\xfe\"}\n";
  }
  text += record(601).substr(0, 50);
  ASSERT_TRUE(platform::writeFile(paths.historyFile, text, 0600));

  startWithWindow();
  auto list = jobs();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front()["id"], 101);
  EXPECT_EQ(list.back()["id"], 600);
  EXPECT_EQ(state()["historyUnreadable"], 3);
  // The start wrote the file anew with what it shows, on its own time.
  ASSERT_TRUE(waitFor([&] { return historyText().starts_with("{\"nextId\":10000}\n"); }))
      << historyText().substr(0, 200);
  EXPECT_EQ(std::ranges::count(historyText(), '\n'), 501);

  // A new job is recorded after the kept ones and takes an id above all.
  const auto next = finish(downloadWith(kFinishes, "new"));
  EXPECT_EQ(next["id"], 10000);
  restartAfter(Stop::kill);
  list = jobs();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front()["id"], 102);
  EXPECT_EQ(list.back(), next);
  EXPECT_EQ(state()["historyUnreadable"], 0);
}

TEST_F(History, TurningTheSettingOffDeletesTheFileAndKeepsNothingMore) {
  startWithWindow();
  finish(downloadWith(kFinishes, "kept"));
  ASSERT_TRUE(platform::pathExists(paths.historyFile));
  EXPECT_EQ(state()["keepHistory"], true);
  ASSERT_EQ(post("/api/preferences", R"({"keepHistory":false})").body, "{\"ok\":true}\n");
  EXPECT_FALSE(platform::pathExists(paths.historyFile));
  EXPECT_EQ(jobs().size(), 1u) << "this run's list stays on screen";
  finish(downloadWith(kFails, "not-kept"));
  EXPECT_FALSE(platform::pathExists(paths.historyFile));
  EXPECT_EQ(state()["keepTestedYtdlp"], false) << "the other setting is left alone";

  restartAfter(Stop::terminate);
  EXPECT_EQ(jobs(), nlohmann::json::array());
  EXPECT_EQ(state()["keepHistory"], false);
  EXPECT_FALSE(platform::pathExists(paths.historyFile));
}

// The application folder on a small tmpfs in a mount namespace of this test
// process, which the program started afterwards shares.
class HistoryOnAFullDrive : public History {
 protected:
  void SetUp() override {
    if (!portFree(47653)) GTEST_SKIP() << "port 47653 is in use by another program";
    ASSERT_TRUE(platform::createDirectories(sandbox.appDir()));
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "no mount namespace for a small file system (this needs root): "
                   << std::strerror(errno);
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    if (::mount("tmpfs", sandbox.appDir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") !=
        0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    History::SetUp();
  }
  void TearDown() override {
    History::TearDown();
    if (mounted_) (void)::umount2(sandbox.appDir().c_str(), MNT_DETACH);
  }
  // Fills the drive to its last byte.
  void fill() {
    std::ofstream filler(pathnames::join(sandbox.appDir(), "filler"), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.clear();
    for (int i = 0; i < 4096 && filler.put('x'); ++i) filler.flush();
  }
  void unfill() { ASSERT_TRUE(platform::removeFile(pathnames::join(sandbox.appDir(), "filler"))); }

 private:
  bool mounted_ = false;
};

TEST_F(HistoryOnAFullDrive, LosesNoEarlierRecordAndStillShowsTheOutcome) {
  startWithWindow();
  const auto first = finish(downloadWith(kFinishes, "first"));
  const auto second = finish(downloadWith(kFails, "second"));
  const std::string before = historyText();
  fill();
  // A record longer than a page, so it cannot fit in what the file's last
  // page has left: the drive takes part of it, then refuses the rest.
  const auto lost = finish(downloadWith(kFails, std::string(6000, 'p') + "/on-a-full-drive"));
  EXPECT_EQ(lost["status"], "error") << "the job's own outcome still shows";
  EXPECT_EQ(historyText(), before) << "nothing torn was left at the end";
  unfill();
  const auto third = finish(downloadWith(kFails, "third"));

  restartAfter(Stop::kill);
  EXPECT_EQ(jobs(), (nlohmann::json{first, second, third}));
  EXPECT_EQ(state()["historyUnreadable"], 0);
}

}  // namespace
}  // namespace orl::test
