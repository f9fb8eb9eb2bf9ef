// Setup from start to end against the loopback HTTPS server that answers
// for the release hosts: the tools fetched, verified and swapped in, the
// record the page polls, and every failure with the previous tools kept.

#include "setup/setup_run.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/url.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "setup/replace_one.h"
#include "setup/setup_leftovers.h"
#include "setup/setup_text.h"
#include "setup/system_ffmpeg.h"
#include "setup/tool_refresh.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "tools/tool_run.h"
#include "windows_programs.h"

namespace orl::setup {
namespace {

namespace pn = orl::pathnames;
using Answer = test::HttpsTestServer::Answer;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string sha256Hex(std::string_view data) { return toHex(platform::sha256(data)); }
std::string pathOf(const char* url) { return parseUrl(url)->path; }

Answer serving(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

class SetupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) GTEST_SKIP() << "no HTTPS test server (ORL_TEST_HTTPS_CONTROL)";
    env.pointShortcutFoldersInto(dir.path());
    // PowerShell is a logging stand-in, so the shortcut step is seen.
    if (kWindows) env.putStandInOnPath(dir / "standin", "powershell.exe", dir / "powershell.log");
    state.paths = core::resolvePaths(dir / "local", dir / "roaming", "icon");
    if (kWindows) {
      const std::string x64 = test::windowsX64Program();
      if (x64.empty()) GTEST_SKIP() << "no mingw-w64 compiler made the Windows test programs";
      ytdlp = x64 + "yt-dlp";
      archive = test::makeZip({{"ffmpeg-7.1-essentials_build/bin/ffmpeg.exe", x64 + "ffmpeg"},
                               {"ffmpeg-7.1-essentials_build/bin/ffprobe.exe", x64 + "ffprobe"},
                               {"ffmpeg-7.1-essentials_build/LICENSE", "licence"}})
                    .bytes;
    } else {
      // Any ELF x86-64 program passes for yt-dlp_linux.
      ytdlp = platform::readFile(pn::join(test::helperDir(), ORL_FAKE_YTDLP_NAME), 64 << 20)
                  .value_or("");
      ASSERT_FALSE(ytdlp.empty());
    }
    deno =
        platform::readFile(pn::join(test::helperDir(), ORL_FAKE_DENO_NAME), 64 << 20).value_or("");
    ASSERT_FALSE(deno.empty());
    denoArchive = denoZip({{denoName(), deno, true, 0x0314, 0100755}});
    serve(ytdlp, archive);
    sources.allowedHosts = builtInDownloadSources().allowedHosts;
    sources.transport = server.transport();
  }
  void TearDown() override {
    replaceKeepingBackupReference() = originalReplace;
    if (IsSkipped()) return;
    for (const auto& name : platform::folderEntries(state.paths.binDir)) {
      EXPECT_FALSE(name.starts_with(".orl-")) << name;
    }
  }

  // The files the release hosts answer with, and the pins that match them.
  void serve(const std::string& tool, const std::string& zip) {
    server.route(pathOf(kYtdlpReleaseURL), serving(tool));
    server.route(pathOf(kFFmpegArchiveURL), serving(zip));
    server.route(pathOf(kDenoArchiveURL), serving(denoArchive));
    sources.pinnedDigests = {{kYtdlpReleaseURL, sha256Hex(tool)},
                             {kFFmpegArchiveURL, sha256Hex(zip)},
                             {kDenoArchiveURL, sha256Hex(denoArchive)}};
  }
  // The runtime's release archive with other members, served and pinned.
  void serveDeno(const std::string& zip) {
    server.route(pathOf(kDenoArchiveURL), serving(zip));
    sources.pinnedDigests[kDenoArchiveURL] = sha256Hex(zip);
  }
  static std::string denoName() { return kWindows ? "deno.exe" : "deno"; }
  static std::string denoZip(const std::vector<test::ZipMember>& members) {
    return test::makeZip(members).bytes;
  }

  SetupRecord run(bool force) {
    EXPECT_TRUE(status.beginRun());
    setupTask(ctx, force);
    return status.snapshot();
  }

  std::string contentOf(const std::string& path) {
    return platform::readFile(path, 64 << 20).value_or("<missing>");
  }
  std::vector<std::string> toolContents() {
    return {contentOf(state.paths.ytdlp), contentOf(state.paths.ffmpeg),
            contentOf(state.paths.ffprobe), contentOf(state.paths.deno)};
  }

  const ReplaceKeepingBackupFunction originalReplace = replaceKeepingBackupReference();
  test::TempDir dir;
  test::EnvOverride env;
  test::HttpsTestServer server;
  core::RunState state;
  SetupStatus status;
  tools::ToolLock toolLock;
  InstalledTools installed{state.paths};
  CurrentIcon icon;
  DownloadSources sources;
  SetupContext ctx{state, status, toolLock, installed, icon, {"ICO", "PNG"}, &sources};
  std::string ytdlp;
  std::string archive;
  std::string deno;
  std::string denoArchive;
};

TEST_F(SetupRunTest, AFreshRunInstallsEverythingAndASecondFetchesNothing) {
  const auto done = run(false);
  EXPECT_FALSE(done.running);
  EXPECT_EQ(done.error, "");
  ASSERT_EQ(done.items.size(), 4u);
  for (const auto& it : done.items) {
    EXPECT_EQ(it.status, "done") << it.name;
    EXPECT_EQ(it.percent, 100) << it.name;
  }
  EXPECT_EQ(done.items[2].name, "Get the JavaScript runtime");
  EXPECT_EQ(done.items[0].detail, "Ready");
  EXPECT_EQ(done.items[1].detail, "Ready");
  EXPECT_EQ(done.items[2].detail, "Ready");
  EXPECT_EQ(done.items[3].detail, "Desktop and Start Menu shortcuts added");
  EXPECT_EQ(contentOf(state.paths.ytdlp), ytdlp);
  EXPECT_EQ(contentOf(state.paths.deno), deno);
  if (!kWindows) {
    for (const auto& tool : {state.paths.ytdlp, state.paths.deno}) {
      const auto mode = std::filesystem::status(tool).permissions();
      EXPECT_EQ(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::owner_exec)
          << tool << " can be started";
    }
  }
  // The unpacked runtime runs and answers as deno does.
  const auto version = tools::runTool(state.paths.deno, {"--version"}, platform::environmentList(),
                                      4096, 4096, std::chrono::seconds(60));
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.output.text().starts_with("deno 2.9.5 (")) << version.output.text();
  if (kWindows) {
    EXPECT_EQ(contentOf(state.paths.ffmpeg), test::windowsX64Program() + "ffmpeg");
  } else {
    EXPECT_EQ(contentOf(state.paths.ffmpeg), launcherScript(platform::findOnPath("ffmpeg")));
  }
  EXPECT_TRUE(contentOf(state.paths.setupMarker).starts_with("v=1.0\r\n"));
  EXPECT_FALSE(needSetup(state.paths)) << "the running program was copied into place";
  EXPECT_EQ(contentOf(state.paths.installedExe), contentOf(platform::ownExecutablePath()));
  EXPECT_TRUE(platform::pathExists(icon.path()));
  const auto requests = server.requests().size();
  EXPECT_EQ(requests, kWindows ? 3u : 2u);

  // Everything present: nothing fetched, the install line still runs.
  const auto again = run(false);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.items[0].detail, "Already on your computer");
  EXPECT_EQ(again.items[1].detail, "Already on your computer");
  EXPECT_EQ(again.items[2].detail, "Already on your computer");
  EXPECT_EQ(again.items[3].status, "done");
  EXPECT_EQ(server.requests().size(), requests);
}

// A program installed before the runtime was part of setup (or one whose
// runtime was deleted by hand): its jobs go on, the next start runs setup,
// and that run fetches the runtime alone.
TEST_F(SetupRunTest, AnInstallWithoutTheRuntimeKeepsWorkingAndSetupFetchesOnlyIt) {
  ASSERT_EQ(run(false).error, "");
  ASSERT_TRUE(platform::removeFile(state.paths.deno));
  installed.refresh();
  EXPECT_TRUE(installed.present()) << "the page stays on the main screen";
  EXPECT_TRUE(needSetup(state.paths)) << "the next start runs setup";

  const auto requests = server.requests().size();
  const auto fixed = run(false);
  EXPECT_EQ(fixed.error, "");
  EXPECT_EQ(fixed.items[0].detail, "Already on your computer");
  EXPECT_EQ(fixed.items[1].detail, "Already on your computer");
  EXPECT_EQ(fixed.items[2].detail, "Ready");
  ASSERT_EQ(server.requests().size(), requests + 1);
  EXPECT_EQ(server.requests().back().target, pathOf(kDenoArchiveURL));
  EXPECT_EQ(contentOf(state.paths.deno), deno);
  EXPECT_FALSE(needSetup(state.paths));
}

// A failure marks its line, keeps the sentence and its cause, and leaves
// the tools as they were; the next run after the cause is gone finishes.
TEST_F(SetupRunTest, FailuresNameTheirLineAndTheCause) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::size_t line;
    std::string sentence;
    std::string cause;
  };
  const std::string unpackFailed =
      "The converter was downloaded but could not be unpacked. Press Retry to try again.";
  std::vector<Case> cases = {
      {"release answers 404",
       [&] { server.route(pathOf(kYtdlpReleaseURL), Answer{.status = 404}); }, 0,
       "The video downloader could not be downloaded. Please check your internet connection and "
       "press Retry.",
       "404"},
      {"digest mismatch", [&] { server.route(pathOf(kYtdlpReleaseURL), serving(ytdlp + "x")); }, 0,
       "The video downloader could not be downloaded.", "SHA-256 did not match"},
      {"redirect off the allowlist",
       [&] {
         server.route(pathOf(kYtdlpReleaseURL),
                      test::HttpsTestServer::redirect("https://example.com/yt-dlp"));
       },
       0, "The video downloader could not be downloaded.", "unsafe or excessive redirect"},
  };
  const std::string denoFailed = "Could not download the JavaScript runtime.\n";
  const auto denoCase = [&](const char* what, std::function<void()> breakIt, std::string cause) {
    cases.push_back({what, std::move(breakIt), 2, denoFailed, std::move(cause)});
  };
  denoCase(
      "runtime answers 404", [&] { server.route(pathOf(kDenoArchiveURL), Answer{.status = 404}); },
      "404");
  denoCase(
      "runtime digest mismatch",
      [&] { server.route(pathOf(kDenoArchiveURL), serving(denoArchive + "x")); },
      "SHA-256 did not match");
  const std::string exactlyOnce = "the deno archive must contain " + denoName() + " exactly once";
  denoCase(
      "archive without the runtime",
      [&] {
        serveDeno(denoZip({{"README.md", "deno"}, {"deno-x", deno}}));
      },
      exactlyOnce);
  denoCase(
      "the runtime twice",
      [&] {
        serveDeno(denoZip({{denoName(), deno}, {"bin/" + denoName(), deno}}));
      },
      exactlyOnce);
  denoCase(
      "the runtime over its limit",
      [&] {
        test::ZipLayout zip = test::makeZip({{denoName(), deno}});
        test::set32(zip.bytes, zip.centralAt[0] + 24, 268435457);  // 256 MiB and a byte
        serveDeno(zip.bytes);
      },
      "unsafe or oversized executable in the deno archive");
  denoCase(
      "the runtime no program",
      [&] {
        serveDeno(denoZip({{denoName(), "#!/bin/sh\necho deno\n"}}));
      },
      "not a valid");
  if (kWindows) {
    cases.push_back({"archive without ffprobe.exe",
                     [&] {
                       const std::string zip =
                           test::makeZip({{"bin/ffmpeg.exe", test::windowsX64Program()}}).bytes;
                       serve(ytdlp, zip);
                     },
                     1, unpackFailed, "ffprobe.exe"});
  } else {
    cases.push_back({"no system ffmpeg", [&] { env.set("PATH", dir / "empty"); }, 1,
                     std::string(kSystemFFmpegMissing), ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string savedPath = platform::getEnv("PATH");
    c.breakIt();
    const auto failed = run(false);
    EXPECT_FALSE(failed.running);
    ASSERT_EQ(failed.items.size(), 4u);
    EXPECT_EQ(failed.items[c.line].status, "error");
    for (std::size_t i = c.line + 1; i < 4; ++i) EXPECT_EQ(failed.items[i].status, "waiting");
    EXPECT_TRUE(failed.error.starts_with(c.sentence)) << failed.error;
    EXPECT_NE(failed.error.find(c.cause), std::string::npos) << failed.error;
    EXPECT_FALSE(platform::pathExists(state.paths.setupMarker));
    EXPECT_FALSE(platform::pathExists(state.paths.ytdlp)) << "nothing is put in place";

    // Put right, Retry finishes.
    (void)platform::setEnv("PATH", savedPath);
    serve(ytdlp, archive);
    const auto retried = run(false);
    EXPECT_EQ(retried.error, "");
    EXPECT_FALSE(needSetup(state.paths));
    for (const auto& f : {state.paths.ytdlp, state.paths.ffmpeg, state.paths.ffprobe,
                          state.paths.deno, state.paths.setupMarker}) {
      ASSERT_TRUE(platform::removeFile(f));
    }
  }
}

TEST_F(SetupRunTest, ASwapFailingOnItsThirdFileRestoresTheToolsAndMarksTheConverterLine) {
  ASSERT_EQ(run(false).error, "");
  const auto before = toolContents();
  const std::string markerBefore = contentOf(state.paths.setupMarker);
  // A repair fetches every tool again, the runtime first in line to be
  // replaced; the third replacement fails.
  denoArchive = denoZip({{denoName(), deno + "new"}});
  serve(ytdlp + "new", archive);
  int calls = 0;
  const auto real = originalReplace;
  replaceKeepingBackupReference() = [&](const std::string& source, const std::string& target,
                                        const std::string& backup) -> Result<void> {
    // Files put into the staging folder on the way do not count.
    const bool swapping = target.find(".orl-setup-") == std::string::npos;
    if (swapping && ++calls == 3) return fail("disk full");
    return real(source, target, backup);
  };
  const auto failed = run(true);
  EXPECT_EQ(failed.items[1].status, "error");
  EXPECT_EQ(failed.items[3].status, "waiting");
  EXPECT_EQ(failed.error,
            "The verified tools could not be installed. Existing tools were restored.\n" +
                std::string("disk full"));
  EXPECT_EQ(toolContents(), before);
  EXPECT_EQ(contentOf(state.paths.setupMarker), markerBefore);
}

// When putting the tools back fails too, the sentence says so and where the
// previous ones are, and they do not count as ready; Retry puts them back
// before anything else (failing once more here, then finishing).
TEST_F(SetupRunTest, ARollbackThatFailsSaysWhereThePreviousToolsAreAndRetryPutsThemBack) {
  ASSERT_EQ(run(false).error, "");
  const auto before = toolContents();
  serve(ytdlp + "new", archive);
  // The marker's move fails, then putting ffprobe back, in the rollback and
  // in the first Retry.
  bool markerFails = true;
  int putBackFailures = 2;
  const auto real = originalReplace;
  replaceKeepingBackupReference() = [&](const std::string& source, const std::string& target,
                                        const std::string& backup) -> Result<void> {
    const bool puttingBack = source.find(".orl-update-backup-") != std::string::npos;
    if (!puttingBack && target == state.paths.setupMarker && std::exchange(markerFails, false)) {
      return fail("disk full");
    }
    if (puttingBack && target == state.paths.ffprobe && putBackFailures-- > 0) {
      return fail("disk full");
    }
    return real(source, target, backup);
  };
  const auto failed = run(true);
  const std::string root = pn::parent(state.paths.appDir);
  std::vector<std::string> folders;
  for (const auto& name : platform::folderEntries(root)) {
    if (name.starts_with(".orl-update-backup-")) folders.push_back(pn::join(root, name));
  }
  ASSERT_EQ(folders.size(), 1u);
  const std::string kept = "The previous tools could not be put back. Copies of them are kept in " +
                           folders[0] + ". Press Retry to try again.\ndisk full";
  EXPECT_EQ(failed.items[1].status, "error");
  EXPECT_EQ(failed.error, "The verified tools could not be installed. " + kept);
  EXPECT_FALSE(installed.present());
  EXPECT_TRUE(needSetup(state.paths));

  const auto requests = server.requests().size();
  EXPECT_EQ(run(false).error, kept);
  EXPECT_EQ(server.requests().size(), requests) << "nothing fetched";
  EXPECT_TRUE(platform::pathExists(folders[0]));

  EXPECT_EQ(run(false).error, "");
  EXPECT_EQ(toolContents(), before);
  EXPECT_FALSE(platform::pathExists(folders[0]));
  EXPECT_FALSE(needSetup(state.paths));
}

// An update whose replacement fails half-way (the old yt-dlp moved to the
// backup name) and cannot put it back leaves no yt-dlp: a setup run starts
// at once to fetch it again, so the page has a run to show and Retry.
TEST_F(SetupRunTest, AnUpdateThatLosesYtdlpStartsSetupToFetchItAgain) {
  ASSERT_EQ(run(false).error, "");
  const auto real = originalReplace;
  bool halfDone = false;
  replaceKeepingBackupReference() = [&](const std::string& source, const std::string& target,
                                        const std::string& backup) -> Result<void> {
    if (target != state.paths.ytdlp) return real(source, target, backup);
    if (!backup.empty() && !halfDone) {
      halfDone = true;
      EXPECT_TRUE(platform::renameNoReplace(target, backup).value_or(false));
      return fail("the replacement could not be moved");
    }
    return fail("access denied");  // putting the old one back fails too
  };
  tools::YtdlpVersion version(state.paths);
  const auto updated = refreshYTDLP(ctx, version);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "the replacement could not be moved");
  EXPECT_FALSE(platform::pathExists(state.paths.ytdlp));
  // A setup run started: it fetched yt-dlp, and its swap failed on the same
  // broken replacement.
  ASSERT_TRUE(test::waitFor([&] { return !status.snapshot().error.empty(); }))
      << "no setup run followed";
  ASSERT_TRUE(status.waitUntilEnded(std::chrono::seconds(60)));
  EXPECT_EQ(status.snapshot().items[0].detail, "Ready");
  EXPECT_TRUE(status.snapshot().error.starts_with("The verified tools could not be installed."))
      << status.snapshot().error;

  // Once the replacement works again, Retry fetches yt-dlp; the next start
  // removes the previous copy that could not be put back.
  replaceKeepingBackupReference() = originalReplace;
  EXPECT_EQ(run(false).error, "");
  EXPECT_EQ(contentOf(state.paths.ytdlp), ytdlp);
  removeSetupLeftovers(state.paths);
}

// A run waits in its download; a second start changes nothing, and an
// uninstall cancels the transfer, which fails the line being fetched.
TEST_F(SetupRunTest, AnUninstallEndsARunWaitingInItsDownload) {
  Answer stalled = serving(ytdlp);
  stalled.dropAfter = 4096;
  stalled.stall = true;
  server.route(pathOf(kYtdlpReleaseURL), stalled);
  ASSERT_TRUE(status.beginRun());
  std::thread task([&] { setupTask(ctx, false); });
  ASSERT_TRUE(test::waitFor([&] { return server.requests().size() == 1; }));
  EXPECT_FALSE(status.beginRun()) << "a run is going on";
  const auto waiting = status.snapshot();
  EXPECT_TRUE(waiting.running);
  EXPECT_EQ(waiting.items[0].status, "working");
  EXPECT_EQ(waiting.items[1].status, "waiting");

  state.uninstalling = true;
  task.join();
  const auto ended = status.snapshot();
  EXPECT_FALSE(ended.running);
  EXPECT_EQ(ended.items[0].status, "error");
  EXPECT_TRUE(ended.error.ends_with("\nthe transfer was canceled")) << ended.error;
  EXPECT_FALSE(platform::pathExists(state.paths.ytdlp));
}

// A transfer that hangs holds up only the update or the repair waiting in
// it: jobs and probes still take the tools, which stay as they were.
TEST_F(SetupRunTest, TheToolsStayInUseWhileAnUpdateOrARepairWaitsInItsTransfer) {
  ASSERT_EQ(run(false).error, "");
  const auto before = toolContents();
  Answer stalled = serving(ytdlp);
  stalled.dropAfter = 4096;
  stalled.stall = true;
  server.route(pathOf(kYtdlpReleaseURL), stalled);
  tools::YtdlpVersion version(state.paths);
  bool failed = false;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"update", [&] { failed = !refreshYTDLP(ctx, version); }},
      {"repair", [&] { failed = !run(true).error.empty(); }},
  };
  for (const auto& [what, work] : cases) {
    SCOPED_TRACE(what);
    const auto requests = server.requests().size();
    failed = false;
    std::thread task(work);
    EXPECT_TRUE(test::waitFor([&] { return server.requests().size() == requests + 1; }));
    std::atomic<bool> used = false;
    std::thread job([&] {
      std::shared_lock tools(toolLock);
      used = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return used.load(); })) << "a job waited for the transfer";
    // An uninstall ends the transfer.
    state.uninstalling = true;
    task.join();
    job.join();
    state.uninstalling = false;
    EXPECT_TRUE(failed);
    EXPECT_EQ(toolContents(), before);
  }
}

TEST(SetupTextTest, SizesTransfersAndTheMarker) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {-1, "Unknown size"},      {0, "0 B"},
      {1023, "1023 B"},          {1024, "1.00 KB"},
      {1536, "1.50 KB"},         {89128960, "85.00 MB"},
      {1LL << 50, "1024.00 TB"}, {1LL << 40, "1.00 TB"},
  };
  for (const auto& [n, text] : sizes) EXPECT_EQ(humanBytes(n), text) << n;
  EXPECT_EQ(transferDetail(12582912, 89128960, 3000000), "12.00 MB / 85.00 MB  -  2.86 MB/s");
  EXPECT_EQ(transferDetail(0, 0, 0), "0 B / size unknown");
  EXPECT_EQ(transferDetail(2048, -1, 1.9), "2.00 KB / size unknown  -  1 B/s");

  using namespace std::chrono;
  const auto moment = sys_days{2026y / 12 / 16} + 13h + 5min + 9s + 700ms;
  EXPECT_EQ(setupMarkerText(moment, 0s), "v=1.0\r\n2026-12-16T13:05:09Z");
  EXPECT_EQ(setupMarkerText(moment, 1h), "v=1.0\r\n2026-12-16T14:05:09+01:00");
  EXPECT_EQ(setupMarkerText(moment, -(14h + 30min)), "v=1.0\r\n2026-12-15T22:35:09-14:30");
}

}  // namespace
}  // namespace orl::setup
