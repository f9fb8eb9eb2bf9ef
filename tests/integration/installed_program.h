#pragma once
// A program that is already set up, through the test build and the
// loopback release server: older tools and a setup marker in place, the
// pinned yt-dlp release and the runtime's archive served, and the stand-in
// yt-dlp answering as its script says. The user keeps the release this
// build was tested with, so each start re-installs it; tests of the update
// to newer releases turn that off.

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/url.h"
#include "integration/download_instance.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/verified_download.h"
#include "support/download_sources_file.h"
#include "support/https_server.h"
#include "support/zip_builder.h"

namespace orl::test {

namespace fs = std::filesystem;

inline const std::string kOlderMarker = "v=1.0\r\n2026-11-02T10:00:00Z";

class InstalledProgram : public DownloadInstance {
 protected:
  void SetUp() override {
    DownloadInstance::SetUp();
    if (IsSkipped()) return;
    if (!releases.available()) GTEST_SKIP() << "no HTTPS test server";
    // Setup stages launchers of the machine's FFmpeg; the program sees
    // only the sandbox's PATH.
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      const std::string found = platform::findOnPath(tool);
      if (found.empty()) GTEST_SKIP() << tool << " is not installed";
      fs::create_symlink(found, fs::path(sandbox.fakeBin()) / tool);
    }
    released = standInProgram();
    ASSERT_FALSE(released.empty());
    deno =
        platform::readFile(pathnames::join(helperDir(), ORL_FAKE_DENO_NAME), 64 << 20).value_or("");
    ASSERT_FALSE(deno.empty());
    const std::string denoArchive = makeZip({{"deno", deno, true, 0x0314, 0100755}}).bytes;
    releases.route(parseUrl(setup::kDenoArchiveURL)->path, {.body = denoArchive});
    ASSERT_TRUE(platform::writeFile(paths.deno, "older deno", 0755));
    ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
    ASSERT_TRUE(platform::writeFile(paths.ffmpeg, "older ffmpeg", 0755));
    ASSERT_TRUE(platform::writeFile(paths.ffprobe, "older ffprobe", 0755));
    ASSERT_TRUE(platform::writeFile(paths.setupMarker, kOlderMarker));
    ASSERT_TRUE(platform::writeFile(paths.preferencesFile, R"({"keepTestedYtdlp":true})"));
    ASSERT_TRUE(platform::writeFile(paths.installedExe, "installed program", 0755));
    writeScript("[version]\nprint 2025.01.01\n");
    sources = sandbox.path("sources.txt");
    ASSERT_TRUE(platform::writeFile(
        sources,
        downloadSourcesText(releases.transport(), {{setup::kYtdlpReleaseURL, released},
                                                   {setup::kDenoArchiveURL, denoArchive}})));
  }

  // An older build of the stand-in: the same program with other bytes.
  std::string olderYtdlp() const { return released + "older build"; }

  void serveRelease(bool held) {
    HttpsTestServer::Answer answer;
    answer.body = released;
    answer.held = held;
    releases.route(parseUrl(setup::kYtdlpReleaseURL)->path, answer);
  }
  void startInstalled() {
    start({"ORL_FAKE_YTDLP_SCRIPT=" + scriptFile(), "ORL_TEST_DOWNLOAD_SOURCES=" + sources});
  }
  // Starts the program and waits for the refresh that every start of an
  // installed program runs, the release served at once.
  void startRefreshed() {
    serveRelease(/*held=*/false);
    startInstalled();
    ASSERT_TRUE(waitFor([&] { return releases.requests().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return state()["updating"] == false; }));
  }
  // A download that the stand-in finishes at once (once jobs may start);
  // the job as it ended.
  nlohmann::json quickDownload() {
    writeScript(
        "[version]\nprint 2026.10.26\n[job]\ntouch {outdir}/clip.mp4\nfilepath "
        "{outdir}/clip.mp4\n");
    const auto id = download(R"({"url":"https://example.com/clip","mode":"video"})");
    return waitForJob(
        id, [](const auto& j) { return j["status"] != "queued" && j["status"] != "downloading"; });
  }
  std::string installedYtdlp() const {
    return platform::readFile(paths.ytdlp, 64 << 20).value_or("");
  }
  // Nothing a swap or a run leaves on its way: staging folders, part files
  // and backups.
  bool noWorkLeft() const {
    for (const auto& dir : {paths.binDir, paths.appDir, pathnames::parent(paths.appDir)}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".orl-")) {
          ADD_FAILURE() << entry.path() << " was left behind";
          return false;
        }
      }
    }
    return true;
  }

  // The part file of a transfer in the staging folder, once it holds data.
  bool partialDownloadStaged() const {
    for (const auto& entry : fs::recursive_directory_iterator(paths.binDir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".orl-download-") && entry.is_regular_file() && entry.file_size() > 0 &&
          entry.path().parent_path().filename().string().starts_with(".orl-setup-")) {
        return true;
      }
    }
    return false;
  }

  // The whole release, verified, in the staging folder and not yet in place.
  bool releaseStaged() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths.binDir, ec)) {
      if (!entry.path().filename().string().starts_with(".orl-setup-")) continue;
      const fs::path staged = entry.path() / fs::path(paths.ytdlp).filename();
      if (platform::readFile(staged.string(), 64 << 20).value_or("") == released) return true;
    }
    return false;
  }

  HttpsTestServer releases;
  std::string released;
  std::string deno;  // the stand-in runtime in the served archive
  std::string sources;
};

}  // namespace orl::test
