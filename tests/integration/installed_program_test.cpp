// A program that is already set up, whose user keeps the yt-dlp release
// the build was tested with, through the test build and the loopback
// release server: the background refresh of that release at each start,
// updates that fetch while downloads run, swap only once they end and
// refuse to overlap, Repair tools fetching everything again, an install
// from before the JavaScript runtime getting it at its next start, a repair
// cut short by the program's end, and the finished-setup screen's close
// choice.

#include "integration/installed_program.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace orl::test {
namespace {

TEST_F(InstalledProgram, EachStartRefreshesYtdlpInTheBackground) {
  serveRelease(/*held=*/true);
  startInstalled();
  // The refresh waits in its transfer: the state says so and names no
  // version meanwhile, and no setup ran.
  ASSERT_TRUE(waitFor([&] { return state()["updating"] == true; }));
  const auto during = state();
  EXPECT_FALSE(during.contains("ytdlp"));
  EXPECT_EQ(during["setup"]["items"].size(), 0u);

  writeScript("[version]\nprint 2026.10.26\n");
  releases.release();
  ASSERT_TRUE(waitFor([&] { return state()["updating"] == false; }));
  // The version is the one read from the refreshed yt-dlp.
  EXPECT_EQ(state()["ytdlp"], "2026.10.26");
  EXPECT_EQ(installedYtdlp(), released);
  const auto seen = releases.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, parseUrl(setup::kYtdlpReleaseURL)->path);
  EXPECT_EQ(platform::readFile(paths.ffmpeg, 1024).value_or(""), "older ffmpeg");
  EXPECT_TRUE(noWorkLeft());
}

// The update fetches and verifies while a download runs, and swaps the new
// yt-dlp in only once that download has ended.
TEST_F(InstalledProgram, AnUpdateSwapsOnlyOnceTheRunningDownloadEnds) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
  writeScript(
      "[version]\nprint 2026.10.26\n[job]\nprint PROG| 50.0%|1MiB/s|00:01|5|10|NA\nwaitfor " +
      gate() + "\ntouch {outdir}/clip.mp4\nfilepath {outdir}/clip.mp4\n");
  const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
  waitForJob(id, [](const auto& j) { return j["stage"] == "Downloading"; });

  auto update = std::async(std::launch::async, [&] { return post("/api/update", "{}"); });
  // The release is fetched and verified into the staging folder meanwhile.
  ASSERT_TRUE(waitFor([&] { return releaseStaged(); }));
  // However long the job runs, the update neither swaps nor answers.
  EXPECT_EQ(update.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  EXPECT_TRUE(installedYtdlp() == olderYtdlp()) << "yt-dlp was swapped";

  openGate();
  const auto done = waitForJob(id, [](const auto& j) { return j["status"] != "downloading"; });
  EXPECT_EQ(done["status"], "done");
  const auto answer = update.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "{\"message\":\"The pinned, verified yt-dlp release is installed.\","
            "\"version\":\"2026.10.26\"}\n");
  EXPECT_TRUE(installedYtdlp() == released) << "the release is not in place";
  EXPECT_EQ(releases.requests().size(), 2u);
  EXPECT_EQ(state()["updating"], false);
  EXPECT_TRUE(noWorkLeft());
}

// A release server that drips its bytes keeps the update in its transfer
// for as long as it likes; downloads start and finish meanwhile.
TEST_F(InstalledProgram, DownloadsRunWhileAnUpdateWaitsInItsTransfer) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
  // 64 bytes a second: slow enough to last until released, fast enough
  // that no stall limit ends it.
  HttpsTestServer::Answer dripping;
  dripping.body = released;
  dripping.pacedPiece = 64;
  dripping.pause = std::chrono::seconds(1);
  dripping.pacedUntilRelease = true;
  releases.route(parseUrl(setup::kYtdlpReleaseURL)->path, dripping);
  auto update = std::async(std::launch::async, [&] { return post("/api/update", "{}"); });
  ASSERT_TRUE(waitFor([&] { return releases.requests().size() == 2; }));
  ASSERT_EQ(state()["updating"], true);

  const auto done = quickDownload();
  EXPECT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(update.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the update was still in its transfer";
  EXPECT_TRUE(installedYtdlp() == olderYtdlp()) << "yt-dlp was swapped";

  releases.release();
  const auto answer = update.get();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(installedYtdlp() == released) << "the release is not in place";
  EXPECT_EQ(state()["updating"], false);
  EXPECT_TRUE(noWorkLeft());
}

TEST_F(InstalledProgram, RepairToolsFetchesEverythingAgain) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));

  // The repair's own transfer is held, so its record can be seen running.
  serveRelease(/*held=*/true);
  ASSERT_EQ(post("/api/setup", R"({"force":true})").body, "{\"ok\":true}\n");
  // The record runs again, and the program is not ready meanwhile (the page
  // shows the setup screen).
  ASSERT_TRUE(waitFor([&] {
    const auto now = state();
    const auto& setup = now["setup"];
    return now["ready"] == false && setup["running"] == true && setup["items"].size() == 4 &&
           setup["items"][0]["status"] == "working";
  }));
  releases.release();
  ASSERT_TRUE(waitFor([&] { return state()["setup"]["running"] == false; }));

  const auto setup = state()["setup"];
  EXPECT_EQ(setup["error"], "");
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : setup["items"]) items.emplace_back(item["status"], item["detail"]);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"done", "Ready"},
                       {"done", "Ready"},
                       {"done", "Ready"},
                       {"done", "Desktop and Start Menu shortcuts added"}}));
  EXPECT_EQ(releases.requests().size(), 3u);
  // Every tool was swapped: yt-dlp and the runtime for the releases, the
  // FFmpeg files for launchers of the machine's FFmpeg.
  EXPECT_EQ(installedYtdlp(), released);
  EXPECT_EQ(platform::readFile(paths.deno, 64 << 20).value_or(""), deno);
  EXPECT_TRUE(platform::readFile(paths.ffmpeg, 4096).value_or("").starts_with("#!/bin/sh"));
  EXPECT_TRUE(platform::readFile(paths.ffprobe, 4096).value_or("").starts_with("#!/bin/sh"));
  EXPECT_NE(platform::readFile(paths.setupMarker, 1024).value_or(""), kOlderMarker);
  EXPECT_TRUE(noWorkLeft());
  EXPECT_EQ(state()["ready"], true);
}

// A program installed before setup fetched the JavaScript runtime has
// everything but deno: its next start runs setup, which fetches the runtime
// alone, and the program is ready once it is in place.
TEST_F(InstalledProgram, AnInstallFromBeforeTheRuntimeGetsItAtItsNextStart) {
  ASSERT_TRUE(platform::removeFile(paths.deno));
  serveRelease(/*held=*/false);
  startInstalled();
  ASSERT_TRUE(waitFor([&] {
    const auto setup = state()["setup"];
    return setup["items"].size() == 4 && setup["running"] == false;
  }));
  const auto now = state();
  EXPECT_EQ(now["setup"]["error"], "");
  EXPECT_EQ(now["setup"]["items"][2]["detail"], "Ready");
  EXPECT_EQ(now["ready"], true);
  const auto seen = releases.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, parseUrl(setup::kDenoArchiveURL)->path);
  EXPECT_EQ(platform::readFile(paths.deno, 64 << 20).value_or(""), deno);
  EXPECT_EQ(installedYtdlp(), olderYtdlp()) << "the other tools stay as they were";
  EXPECT_TRUE(noWorkLeft());
}

TEST_F(InstalledProgram, ARepairCutShortChangesNothingAndTheNextStartCleansUp) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));

  // The repair's transfer breaks off halfway and hangs; the program is
  // killed there, with no chance to clean up.
  HttpsTestServer::Answer half;
  half.body = released;
  half.dropAfter = released.size() / 2;
  half.stall = true;
  releases.route(parseUrl(setup::kYtdlpReleaseURL)->path, half);
  ASSERT_EQ(post("/api/setup", R"({"force":true})").body, "{\"ok\":true}\n");
  ASSERT_TRUE(waitFor([&] { return partialDownloadStaged(); }));
  instance.reset();
  ASSERT_TRUE(partialDownloadStaged()) << "the killed run left its staging folder";

  EXPECT_EQ(installedYtdlp(), olderYtdlp());
  EXPECT_EQ(platform::readFile(paths.ffmpeg, 1024).value_or(""), "older ffmpeg");
  EXPECT_EQ(platform::readFile(paths.setupMarker, 1024).value_or(""), kOlderMarker);

  // The next start removes the staging folder and its part file.
  serveRelease(/*held=*/false);
  startInstalled();
  EXPECT_TRUE(waitFor([&] { return !partialDownloadStaged(); }));
  ASSERT_TRUE(waitFor([&] { return state()["updating"] == false; }));
  EXPECT_TRUE(noWorkLeft());
}

TEST_F(InstalledProgram, ASecondUpdateWhileOneRunsIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  // The first update waits in its held transfer.
  serveRelease(/*held=*/true);
  auto first = std::async(std::launch::async, [&] { return post("/api/update", "{}"); });
  const bool overlapping = waitFor([&] { return state()["updating"] == true; });
  const auto second = post("/api/update", "{}");
  releases.release();
  const auto firstAnswer = first.get();
  ASSERT_TRUE(overlapping);
  EXPECT_EQ(second.status, 502);
  EXPECT_EQ(second.body,
            "{\"error\":\"yt-dlp could not be updated safely: an update is already running\"}\n");
  EXPECT_EQ(firstAnswer.status, 200) << "the first goes on: " << firstAnswer.body;
}

// An uninstall that begins while setup swaps its files in: setup stops
// before it makes shortcuts, and the uninstall waits for it, so neither the
// launcher nor the menu entry (which carries the uninstall action) is left.
TEST_F(InstalledProgram, AnUninstallDuringSetupLeavesNoLauncher) {
  const std::string hold = sandbox.path("hold-swap");
  ASSERT_TRUE(platform::writeFile(hold, ""));
  auto text = platform::readFile(sources, 1 << 20);
  ASSERT_TRUE(text);
  ASSERT_TRUE(platform::writeFile(sources, *text + "hold-replace installed.flag " + hold + "\n"));
  ASSERT_NO_FATAL_FAILURE(startRefreshed());

  ASSERT_EQ(post("/api/setup", "{}").body, "{\"ok\":true}\n");
  ASSERT_TRUE(waitFor([&] { return platform::pathExists(hold + ".reached"); }));
  auto uninstall = std::async(std::launch::async, [&] { return post("/api/uninstall", "{}"); });
  ASSERT_TRUE(waitFor([&] { return get("/api/state").status == 503; }));
  ASSERT_TRUE(platform::removeFile(hold));
  const auto answer = uninstall.get();
  EXPECT_EQ(answer.status, 200) << answer.body;

  // Past the point where setup would have made them.
  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
  const std::string launcher = "Orlinde.desktop";
  EXPECT_FALSE(fs::exists(fs::path(sandbox.home()) / "Desktop" / launcher));
  EXPECT_FALSE(fs::exists(fs::path(sandbox.dataHome()) / "applications" / launcher));
  EXPECT_FALSE(platform::pathExists(paths.appDir + "/shortcuts.txt"));
}

TEST_F(InstalledProgram, OnlyTheExactCloseChoiceEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(startRefreshed());
  for (const char* other : {R"({"action":"CLOSE"})", R"({"action":"open"})", "{}"}) {
    EXPECT_EQ(post("/api/installer/choice", other).body, "{\"ok\":true}\n") << other;
  }
  EXPECT_FALSE(instance->waitForExit(std::chrono::milliseconds(1500)))
      << "another choice leaves the program open";
  EXPECT_EQ(post("/api/installer/choice", R"({"action":"close"})").body, "{\"ok\":true}\n");
  EXPECT_EQ(instance->waitForExit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace orl::test
