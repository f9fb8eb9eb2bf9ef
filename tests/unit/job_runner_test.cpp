#include "jobs/job_runner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "jobs/finished_file.h"
#include "jobs/job_file.h"
#include "jobs/output_lines.h"
#include "jobs/work_folder.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "platform/testing/fault_injection_control.h"
#include "support/test_support.h"
#include "tools/user_sentence.h"
#include "unit/folder_link.h"

namespace orl::jobs {
namespace {

namespace pn = orl::pathnames;
namespace fs = std::filesystem;

// A file in the run's download folder, as a stand-in script names it.
std::string inOut(const std::string& name) {
  return "{outdir}" + std::string(1, pn::separator(pn::native())) + name;
}

// A height of zero or below means no limit, so the sort key is a bare "res"; 720 turns it into
// "res:720". The codec preferences stay the same either way.
TEST(JobCommandLine, FormatSorts) {
  EXPECT_EQ(videoFormatSort(0), "res,vcodec:h264,acodec:aac");
  EXPECT_EQ(videoFormatSort(-3), "res,vcodec:h264,acodec:aac");
  EXPECT_EQ(videoFormatSort(720), "res:720,vcodec:h264,acodec:aac");
}

// What a job says when its output folder goes while it runs.
constexpr char kFolderGone[] =
    "The download folder was deleted or moved during the download. Press Retry to download again.";

// How a job ends, from how its run ended, without a process.
TEST(JobOutcome, EachWayARunEnds) {
  // The two results a save can have: a path in the download folder, or a reason for the failure
  // together with the place where the file was kept.
  const SavedFiles song{.file = pn::join("out", "Song.mp3")};
  const SavedFiles stuck{.failure = "Permission denied", .keptIn = pn::join("out", "Recovered")};
  struct Case {
    const char* what;
    RunEnd end;
    JobOutcome want;
  };
  // Fields a case leaves out keep their defaults, so the first two count as exit status 0. The
  // order of precedence shows in the mixed cases: a cancel wins over exit status 137 and over
  // saved files, and a vanished folder wins over both an error line and a failed save. In the full
  // drive case 1 MiB is free for a 50 MiB input, which turns the vague "Conversion failed!" into
  // the disk-full sentence.
  const std::vector<Case> cases = {
      {"success", {.saved = song}, {status::done, stage::finished, "", song.file}},
      {"success naming no file", {}, {status::done, stage::finished, "", ""}},
      {"cancel",
       {.exitCode = 137, .canceled = true, .lastError = "Interrupted"},
       {status::canceled, stage::canceled}},
      {"a cancel that came after the files were saved",
       {.canceled = true, .saved = song},
       {status::canceled, stage::canceled}},
      {"a known yt-dlp error line",
       {.exitCode = 1, .lastError = "Unsupported URL: https://example.com/x"},
       {status::error, "", "That link is not supported. Paste a video link."}},
      {"nothing recognised", {.exitCode = 2}, {status::error, "", "exit status 2"}},
      {"an unknown error line, as it is",
       {.exitCode = 1, .lastError = "  odd failure "},
       {status::error, "", "odd failure"}},
      {"the output folder went",
       {.exitCode = 1, .folderGone = true, .lastError = "Errno 2"},
       {status::error, "", kFolderGone}},
      {"a conversion on a full drive",
       {.exitCode = 1,
        .lastError = "Postprocessing: Conversion failed!",
        .freeBytes = 1 << 20,
        .inputBytes = 50 << 20},
       {status::error, "", std::string(tools::kDiskFull)}},
      {"a file that could not be saved",
       {.saved = stuck},
       {status::error, "",
        "Could not save the file in the download folder: Permission denied It was kept in " +
            stuck.keptIn + "."}},
      {"a file that could not be saved as the folder went",
       {.folderGone = true, .saved = stuck},
       {status::error, "", kFolderGone}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks below are the same lines for each of
    // them.
    SCOPED_TRACE(c.what);
    const JobOutcome got = outcomeOf(c.end);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.stage, c.want.stage);
    EXPECT_EQ(got.error, c.want.error);
    EXPECT_EQ(got.file, c.want.file);
  }
}

// The expected list is built in the order the command line must have: the shared options, then
// those of the mode, then "--" and the link.
TEST(JobCommandLine, ArgumentsForEachKindOfJob) {
  // "BIN", "JOBFILE" and "OUT" are the plain words passed to jobArguments below, so each shows
  // where its argument ends up.
  const std::vector<std::string> common = {
      "--ignore-config",
      "--no-playlist",
      "--newline",
      "--no-colors",
      "--retries",
      "10",
      "--fragment-retries",
      "10",
      "--file-access-retries",
      "3",
      "--add-metadata",
      "--embed-thumbnail",
      "--convert-thumbnails",
      "jpg",
      "--ffmpeg-location",
      "BIN",
      "--progress-template",
      "download:PROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s|"
      "%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s",
      "--print-to-file",
      "after_move:filepath",
      "JOBFILE",
      "--output",
      pn::join("OUT", "%(title)s.%(ext)s")};
  struct Case {
    std::string mode;
    int height;
    std::string format;
    std::vector<std::string> tail;
  };
  // A format given by the job replaces both the default selector and the -S sort, so the height of
  // 720 leaves no trace in the third case. In mp3 mode neither the height nor the format "best"
  // reaches the command line.
  const std::vector<Case> cases = {
      {"video",
       720,
       "",
       {"-f", "bv*+ba/b", "-S", "res:720,vcodec:h264,acodec:aac", "--merge-output-format", "mp4"}},
      {"video",
       0,
       "",
       {"-f", "bv*+ba/b", "-S", "res,vcodec:h264,acodec:aac", "--merge-output-format", "mp4"}},
      {"video", 720, "best[ext=mp4]", {"-f", "best[ext=mp4]", "--merge-output-format", "mp4"}},
      {"mp3", 720, "best", {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
  };
  for (const auto& c : cases) {
    Job j;
    j.mode = c.mode;
    j.height = c.height;
    j.format = c.format;
    // The link starts with a dash on purpose: only the "--" before it keeps yt-dlp from reading it
    // as an option.
    j.url = "-https://example.com/v";
    auto want = common;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    want.insert(want.end(), {"--", "-https://example.com/v"});
    EXPECT_EQ(jobArguments(j, "OUT", "BIN", "JOBFILE"), want) << c.mode << " " << c.format;
  }
}

// With a limit of 8, "ab" and "c\r" join across two feeds into "abc\r", whose carriage return is
// kept. The 14 characters of "waytoolongline" are over the limit, so that line is dropped together
// with its continuation "stillgoing", and collecting starts again after the next line feed.
TEST(LineSplitterTest, CutsAtLineFeedsAndDropsOverlongLines) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); }, 8);
  splitter.feed("ab");
  splitter.feed("c\r\n\nwaytoolongline");
  splitter.feed("stillgoing\nnext\nlast");
  // "last" has no line feed behind it, so it comes out only when the splitter is told that the
  // input has ended.
  splitter.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"abc\r", "", "next", "last"}));
}

// A runner on a private set of folders with the stand-in yt-dlp in its bin
// folder, and the temporary folder (where job files go) of its own.
struct RunnerFixture : ::testing::Test {
  // Members are built in the order they are declared and destroyed in reverse, so the folder has
  // to come first: the paths below are made from it and it must outlast them.
  test::TempDir tmp;
  core::Paths paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
  // The runner reads this when a job runs, not when the queue is set up, so a test can point it
  // elsewhere before it starts a job.
  std::string out = tmp / "out";
  std::string jobTemp = tmp / "jobtmp";
  std::string scriptFile = tmp / "script.txt";
  std::string argLog = tmp / "args.log";
  std::string pidFile = tmp / "pids.txt";
  // Name and earlier value of each variable that SetUp changes, for TearDown to put back.
  std::vector<std::pair<std::string, std::string>> savedEnv;
  core::Latch toolsReady;
  tools::ToolLock toolLock;
  // Held by pointer so that TearDown can destroy it, and with it the workers, ahead of the other
  // members they use.
  std::unique_ptr<JobQueue> queue;

  static constexpr const char* kEnvNames[] = {"TMPDIR",
                                              "TMP",
                                              "TEMP",
                                              "ORL_FAKE_YTDLP_SCRIPT",
                                              "ORL_FAKE_YTDLP_LOG",
                                              "ORL_FAKE_YTDLP_PIDS"};

  // When this skips or fails early the test body does not run, but TearDown still does. It then
  // finds an empty list of saved variables and perhaps no queue, and both are harmless there.
  void SetUp() override {
    if (test::helperDir().empty()) GTEST_SKIP() << "ORL_TEST_HELPERS is not set";
    ASSERT_TRUE(platform::createDirectories(paths.binDir));
    ASSERT_TRUE(platform::createDirectories(out));
    ASSERT_TRUE(platform::createDirectories(jobTemp));
    fs::copy_file(fs::u8path(pn::join(test::helperDir(), ORL_FAKE_YTDLP_NAME)),
                  fs::u8path(paths.ytdlp));
    // Has to come before the first setEnv, or the test's own values would be saved as the ones to
    // restore.
    for (const char* name : kEnvNames) savedEnv.emplace_back(name, platform::getEnv(name));
    setTemp(jobTemp);
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_SCRIPT", scriptFile));
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_LOG", argLog));
    ASSERT_TRUE(platform::setEnv("ORL_FAKE_YTDLP_PIDS", pidFile));
    // Opened before the queue is made, so jobs in these tests are not held back waiting for the
    // tools to be ready.
    toolsReady.open();
    queue = std::make_unique<JobQueue>(toolsReady);
    // The lambda captures the fixture and passes its paths, lock and output folder to the real
    // runJob at the time of each run. The queue must therefore not outlive the fixture.
    queue->setRunner([this](JobQueue& q, const JobPtr& j) {
      runJob(q, j, {paths, toolLock, out});
    });
  }
  void TearDown() override {
    queue.reset();  // waits for every worker
    for (const auto& [name, value] : savedEnv) (void)platform::setEnv(name, value);
  }

  // ASSERT_TRUE returns from the function it stands in, which must return void. A failure here
  // ends this helper and is recorded, but the calling test goes on.
  void setTemp(const std::string& folder) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) ASSERT_TRUE(platform::setEnv(name, folder));
  }
  // There is one script file for the whole fixture and each call replaces it. A test that runs
  // several jobs in turn waits for one to end before it writes the next script.
  void script(const std::string& jobSection) {
    ASSERT_TRUE(platform::writeFile(scriptFile, "[job]\n" + jobSection));
  }
  // A gate is a file that does not exist yet; the script step "waitfor" blocks until open()
  // creates it. It lies outside the output folder, so it does not show up in outFiles().
  std::string gate(const std::string& name) { return tmp / name; }
  void open(const std::string& gatePath) { ASSERT_TRUE(platform::writeFile(gatePath, "")); }

  // Without a title the link itself is used, which marks the title as not yet known: the first
  // destination the tool prints then replaces it, while a title from the preview stays until the
  // file is saved.
  JobPtr start(std::string mode = "video", std::string url = "https://example.com/watch",
               std::string title = "") {
    Job j;
    j.url = url;
    j.mode = mode;
    j.title = title.empty() ? url : title;
    return queue->submit(std::move(j));
  }
  // The worker changes the job while the test looks at it, so the copy is taken inside the queue's
  // setJob callback and not straight from the shared pointer.
  Job seen(const JobPtr& j) {
    Job copy;
    queue->setJob(j, [&](Job& x) { copy = x; });
    return copy;
  }
  // Polls copies of the job, so a state that passes between two looks can be missed. The scripts
  // hold the run at a gate or a hang in the state a test wants to see.
  bool reaches(const JobPtr& j, std::function<bool(const Job&)> pred) {
    return test::waitFor([&] { return pred(seen(j)); });
  }
  // True for whatever way the job ended, error and cancel included, so callers still check the
  // status.
  bool ends(const JobPtr& j) {
    return test::waitFor([&] { return !isActive(seen(j).status); });
  }
  bool jobTempEmpty() { return fs::is_empty(fs::u8path(jobTemp)); }
  // Names in the output folder, sorted.
  std::vector<std::string> outFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(out))) {
      names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }
  std::vector<std::string> loggedRuns() {
    std::vector<std::string> runs;
    std::ifstream in(fs::u8path(argLog));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }
  std::vector<std::int64_t> pids() {
    std::vector<std::int64_t> found;
    std::ifstream in(fs::u8path(pidFile));
    for (std::int64_t pid; in >> pid;) found.push_back(pid);
    return found;
  }
};

// Two gates split the run into downloading, merging and finished, so each state stands still while
// it is checked.
TEST_F(RunnerFixture, VideoRunFollowsTheOutputAndRecordsTheFinishedFile) {
  const std::string downloading = gate("downloading"), merging = gate("merging");
  // The fields after PROG are percent, speed, time left, bytes so far, total and estimated total.
  // The total is NA here, so the job's totalBytes has to come from the estimate, 5678.
  script("print [download] Destination: " + inOut("My clip.f137.mp4") +
         "\n"
         "print PROG|  45.3%|1.20MiB/s|00:12|1234|NA|5678\n"
         "waitfor " +
         downloading +
         "\n"
         "print [download] Destination: " +
         inOut("My clip.f140.m4a") +
         "\n"
         "print [Merger] Merging formats into \"" +
         inOut("My clip.mp4") +
         "\"\n"
         "waitfor " +
         merging +
         "\n"
         "touch " +
         inOut("My clip.mp4") +
         "\n"
         "filepath " +
         inOut("My clip.mp4") + "\n");
  const JobPtr j = start();

  // The total comes from the progress line, so once it is 5678 that line has been read, and the
  // script now waits at the first gate.
  ASSERT_TRUE(reaches(j, [](const Job& x) { return x.totalBytes == 5678; }));
  Job now = seen(j);
  EXPECT_EQ(now.status, status::downloading);
  EXPECT_EQ(now.stage, stage::downloading);
  EXPECT_DOUBLE_EQ(now.percent, 45.3);
  EXPECT_EQ(now.speed, "1.20MiB/s");
  EXPECT_EQ(now.eta, "00:12");
  EXPECT_EQ(now.downloadedBytes, 1234);
  EXPECT_EQ(now.title, "My clip.f137");
  EXPECT_TRUE(now.process);

  open(downloading);
  ASSERT_TRUE(reaches(j, [](const Job& x) { return x.status == status::processing; }));
  now = seen(j);
  EXPECT_EQ(now.stage, stage::merging);
  // Speed and time left belong to the download and are cleared when the merge begins.
  EXPECT_EQ(now.speed, "");
  EXPECT_EQ(now.eta, "");
  EXPECT_EQ(now.title, "My clip.f137") << "only the first destination names the job";

  open(merging);
  ASSERT_TRUE(ends(j));
  now = seen(j);
  EXPECT_EQ(now.status, status::done);
  EXPECT_EQ(now.stage, stage::finished);
  // The last progress line said 45.3, so the 100 comes from the end of the run and not from the
  // tool's output.
  EXPECT_EQ(now.percent, 100);
  EXPECT_EQ(now.file, pn::join(out, "My clip.mp4"));
  // The saved file has the last word on the title: the format suffix from the first destination is
  // gone.
  EXPECT_EQ(now.title, "My clip");
  EXPECT_TRUE(jobTempEmpty()) << "the job file is deleted";
  EXPECT_EQ(outFiles(), std::vector<std::string>{"My clip.mp4"}) << "the work folder is gone";

  // The run got exactly the job's command line, with a job file of its own.
  const auto runs = loggedRuns();
  ASSERT_EQ(runs.size(), 1u);
  const auto at = runs[0].find("after_move:filepath\t");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 20 characters long with its tab, so the job file's path starts at at + 20
  // and runs up to the next tab.
  const std::string jobFile = runs[0].substr(at + 20, runs[0].find('\t', at + 20) - at - 20);
  // Shows that the redirected temporary folder was in effect when the worker created the job file.
  EXPECT_EQ(pn::parent(jobFile), jobTemp);
  EXPECT_TRUE(pn::baseName(jobFile).starts_with("orlinde_"));
  EXPECT_TRUE(jobFile.ends_with(".txt"));
  // yt-dlp worked in a fresh folder inside the output folder.
  const auto output = runs[0].find("--output\t") + 9;
  // The --output argument is the work folder joined with the name template, so its parent is the
  // work folder.
  const std::string workFolder =
      pn::parent(runs[0].substr(output, runs[0].find('\t', output) - output));
  EXPECT_EQ(pn::parent(workFolder), out);
  EXPECT_TRUE(pn::baseName(workFolder).starts_with(".orlinde_"));
  // The work folder and job file get new names in each run, so they are read from the log and put
  // back into jobArguments. The whole line can then be compared, tabs included.
  std::string want;
  for (const auto& a : jobArguments(seen(j), workFolder, paths.binDir, jobFile)) {
    want += (want.empty() ? "" : "\t") + a;
  }
  EXPECT_EQ(runs[0], want);
}

TEST_F(RunnerFixture, Mp3RunShowsConvertingThenTaggingAndKeepsThePreviewTitle) {
  const std::string converting = gate("converting"), tagging = gate("tagging");
  // The [ExtractAudio] line puts the job into the converting stage and the [EmbedThumbnail] line
  // into tagging; a gate after each keeps it there.
  script("print [download] Destination: " + inOut("Song.webm") +
         "\n"
         "print [ExtractAudio] Destination: " +
         inOut("Song.mp3") +
         "\n"
         "waitfor " +
         converting +
         "\n"
         "print [EmbedThumbnail] ffmpeg: Adding thumbnail\n"
         "waitfor " +
         tagging +
         "\n"
         "touch " +
         inOut("Song.mp3") +
         "\n"
         "filepath " +
         inOut("Song.mp3") + "\n");
  const JobPtr j = start("mp3", "https://example.com/song", "From the preview");
  ASSERT_TRUE(reaches(j, [](const Job& x) { return x.stage == stage::converting; }));
  EXPECT_EQ(seen(j).status, status::processing);
  // The destination "Song.webm" has been printed by now, yet the title given at the start is kept.
  EXPECT_EQ(seen(j).title, "From the preview");
  open(converting);
  ASSERT_TRUE(reaches(j, [](const Job& x) { return x.stage == stage::tagging; }));
  open(tagging);
  ASSERT_TRUE(ends(j));
  // Only the saved file replaces the preview title.
  EXPECT_EQ(seen(j).title, "Song");
  EXPECT_EQ(loggedRuns().at(0).find("\t-f\t"), std::string::npos);
}

TEST_F(RunnerFixture, FailuresBecomePlainSentences) {
  struct Case {
    std::string script;
    std::string error;
  };
  // In the first case the line printed second decides the sentence, not the "first" sent to the
  // error stream. The "error:" prefix is accepted in lower case too, and with no such line at all
  // the exit status is reported.
  const std::vector<Case> cases = {
      {"eprint ERROR: first\nprint ERROR: Unsupported URL: https://example.com/x\nexit 1\n",
       "That link is not supported. Paste a video link."},
      {"print error: Private video. Sign in\nexit 1\n", "This video is unavailable or private."},
      {"print nothing useful\nexit 2\n", "exit status 2"},
      // An endless line is drained and dropped; the lines after it still count.
      {"flood 3000000 raw\nprint\nprint ERROR: after the flood\nexit 1\n", "after the flood"},
      {"print ERROR: unable to write data: [Errno 28] No space left on device\nexit 1\n",
       std::string(tools::kDiskFull)},
      // The hidden work folder is never named: the output folder stands in.
      {"print ERROR: unable to open for writing: [Errno 13] Permission denied: '" +
           inOut("a.part") + "'\nexit 1\n",
       "unable to open for writing: [Errno 13] Permission denied: '" + pn::join(out, "a.part") +
           "'"},
  };
  // Waiting for each job to end also keeps the shared script file from being rewritten under a run
  // that still needs it.
  for (const auto& c : cases) {
    script(c.script);
    const JobPtr j = start();
    ASSERT_TRUE(ends(j)) << c.error;
    const Job x = seen(j);
    EXPECT_EQ(x.status, status::error);
    EXPECT_EQ(x.error, c.error);
    EXPECT_EQ(x.speed, "");
    EXPECT_TRUE(jobTempEmpty()) << c.error;
  }
}

// Control characters, a PROG line with too few fields, a tag in lower case and a tag in the middle
// of a line must not upset the run. Exit status 0 still means done, and with no file saved the job
// has no path and its title stays the link.
TEST_F(RunnerFixture, GarbageOutputAndNoFinalPathStillEndDone) {
  script(
      "print \x01\x02 garbage |||\nprint PROG|x\nprint [merger] lower case tag\n"
      "print  text [Merger] after text\n");
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  const Job x = seen(j);
  EXPECT_EQ(x.status, status::done);
  EXPECT_EQ(x.file, "");
  EXPECT_EQ(x.title, "https://example.com/watch");
  EXPECT_TRUE(jobTempEmpty());
}

TEST_F(RunnerFixture, CancelEndsTheToolAndEverythingItStarted) {
  // The first round cancels during the download, the second during the conversion.
  for (const std::string& step :
       {std::string("print PROG| 10.0%|1MiB/s|00:05|100|1000|NA\n"),
        std::string("print [ExtractAudio] Destination: " + inOut("a.mp3") + "\n")}) {
    (void)platform::removeFile(pidFile);
    // The unfinished file gives the cleanup something to remove, "child" starts a second process,
    // and "hang" keeps the tool running until the cancel ends it.
    script(step + "touch " + inOut("a.mp3.part") + "\nchild\nhang\n");
    const JobPtr j = start("mp3");
    // Both conditions are needed: the stage shows that output has been read, and the process is
    // what the cancel has to end.
    ASSERT_TRUE(reaches(j, [](const Job& x) { return x.stage != stage::starting && x.process; }));
    // Two ids mean that the tool and its child are both up. The id file was deleted at the start
    // of the round, so ids of the round before are not counted.
    ASSERT_TRUE(test::waitFor([&] { return pids().size() == 2; }));
    queue->cancelJob(j->id);
    ASSERT_TRUE(ends(j));
    const Job x = seen(j);
    EXPECT_EQ(x.status, status::canceled) << step;
    EXPECT_EQ(x.stage, stage::canceled);
    EXPECT_EQ(x.error, "");
    // A canceled job keeps the progress it had reached. The other round prints no percentage, so
    // there is nothing to compare.
    if (step.starts_with("print PROG")) {
      EXPECT_DOUBLE_EQ(x.percent, 10.0);
    }
    // The system may need a moment to clear away an ended process after the job is marked
    // canceled, hence the polling.
    for (auto pid : pids()) {
      EXPECT_TRUE(test::waitFor([&] { return !platform::processAlive(pid); })) << pid;
    }
    EXPECT_TRUE(jobTempEmpty());
    EXPECT_EQ(outFiles(), std::vector<std::string>{}) << "no partial file is left";
  }
}

// Number 1 is the plain name. From 2 on the number goes before the last extension, so
// "My.clip.mp4" becomes "My.clip (3).mp4", and a leading dot does not count as the start of an
// extension.
TEST(FinishedFile, NumberedNames) {
  EXPECT_EQ(numberedName("Song.mp3", 1), "Song.mp3");
  EXPECT_EQ(numberedName("Song.mp3", 2), "Song (2).mp3");
  EXPECT_EQ(numberedName("My.clip.mp4", 3), "My.clip (3).mp4");
  EXPECT_EQ(numberedName("noext", 2), "noext (2)");
  EXPECT_EQ(numberedName(".hidden", 2), ".hidden (2)");
}

// A video saved before under the same name is neither taken as the MP3's
// source nor replaced: the new file gets a free name beside it.
TEST_F(RunnerFixture, FilesAlreadyInTheOutputFolderAreNeverTouched) {
  ASSERT_TRUE(platform::writeFile(pn::join(out, "clip.mp4"), "the saved video"));
  ASSERT_TRUE(platform::writeFile(pn::join(out, "clip.mp3"), "an earlier mp3"));
  script("touch " + inOut("clip.mp3") + "\nfilepath " + inOut("clip.mp3") + "\n");
  const JobPtr j = start("mp3");
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::done);
  // "clip.mp3" is taken, so the search for a free name goes on to number 2.
  EXPECT_EQ(seen(j).file, pn::join(out, "clip (2).mp3"));
  EXPECT_EQ(seen(j).title, "clip (2)");
  // A space sorts before a dot, which puts "clip (2).mp3" ahead of "clip.mp3".
  EXPECT_EQ(outFiles(), (std::vector<std::string>{"clip (2).mp3", "clip.mp3", "clip.mp4"}));
  EXPECT_EQ(platform::readFile(pn::join(out, "clip.mp4"), 100).value_or(""), "the saved video");
  EXPECT_EQ(platform::readFile(pn::join(out, "clip.mp3"), 100).value_or(""), "an earlier mp3");
  // The run worked in a folder of its own inside the output folder.
  const std::string run = loggedRuns().at(0);
  EXPECT_NE(run.find(pn::join(out, ".orlinde_")), std::string::npos) << run;
}

// yt-dlp may save a file without naming it in the job file (it ended with
// status 0 and never wrote it), or save several (a link that is only a
// playlist): every finished file reaches the output folder, the pieces of
// unfinished work do not, and the job's file is the last one it named.
TEST_F(RunnerFixture, EveryFinishedFileReachesTheOutputFolder) {
  const std::string sep(1, pn::separator(pn::native()));
  struct Case {
    std::string what;
    std::string script;
    std::vector<std::string> saved;
    std::string file;
  };
  // In the second case A.mp4 is named last and so becomes the job's file, although B.mp4 sorts
  // after it. In the third the named path has an extra dot folder, a doubled separator and
  // trailing spaces, and must still be matched to A.mp4. In the last, four kinds of unfinished
  // piece stay behind and only C.mp3 is saved.
  const std::vector<Case> cases = {
      {"no job file", "touch " + inOut("A.mp4"), {"A.mp4"}, "A.mp4"},
      {"two files, both named",
       "touch " + inOut("B.mp4") + "\nfilepath " + inOut("B.mp4") + "\ntouch " + inOut("A.mp4") +
           "\nfilepath " + inOut("A.mp4"),
       {"A.mp4", "B.mp4"},
       "A.mp4"},
      {"the named file spelled otherwise",
       "touch " + inOut("A.mp4") + "\ntouch " + inOut("B.mp4") + "\nfilepath {outdir}" + sep + "." +
           sep + sep + "A.mp4  ",
       {"A.mp4", "B.mp4"},
       "A.mp4"},
      {"unfinished pieces",
       "touch " + inOut("C.mp4.part") + "\ntouch " + inOut("C.f1.mp4.part-Frag3") + "\ntouch " +
           inOut("C.temp.mp4") + "\ntouch " + inOut("C.mp4.ytdl") + "\ntouch " + inOut("C.mp3"),
       {"C.mp3"},
       "C.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before saved; the next run makes the folder again.
    fs::remove_all(fs::u8path(out));
    script(c.script + "\n");
    const JobPtr j = start();
    ASSERT_TRUE(ends(j));
    EXPECT_EQ(seen(j).status, status::done) << seen(j).error;
    EXPECT_EQ(seen(j).file, pn::join(out, c.file));
    EXPECT_EQ(outFiles(), c.saved) << "and no work folder";
    EXPECT_TRUE(jobTempEmpty());
  }
}

// A tool that ends but leaves a process holding its output open neither
// keeps the job running nor outlives it.
TEST_F(RunnerFixture, WhatTheToolLeftRunningEndsWithTheRun) {
  // The tool exits with status 0 while its child is still alive, so waiting for the output to
  // close would not end by itself.
  script("child\ntouch " + inOut("A.mp4") + "\nexit 0\n");
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::done) << seen(j).error;
  // Makes sure that the child really started; without it the loop below could pass with nothing to
  // check.
  ASSERT_EQ(pids().size(), 2u);
  for (auto pid : pids()) {
    EXPECT_TRUE(test::waitFor([&] { return !platform::processAlive(pid); })) << pid;
  }
  EXPECT_FALSE(seen(j).process) << "the job lets go of the ended process";
}

// A start removes the work folders of runs that ended without removing
// them, never one a running instance works in; finished files in them are
// first moved to a folder the user can see.
TEST(WorkFolders, LeftoversGoButNeverARunningOneOrAFinishedFile) {
  test::TempDir out;
  // The folder object stays alive through the sweep and so keeps its lock held, which is what
  // marks the folder as in use.
  auto running = WorkFolder::create(out.path());
  ASSERT_TRUE(running) << running.error().message;
  ASSERT_TRUE(platform::writeFile(pn::join(running->path(), "a.mp4.part"), "x"));
  const std::string ended = out / ".orlinde_000000000001";
  ASSERT_TRUE(platform::createDirectories(ended));
  // A finished file, an unfinished piece and the lock file that marks the folder as one of the
  // program's. Nobody holds this lock, so the run counts as ended.
  for (const char* name : {"Clip.mp4", "Clip.f2.m4a.part", ".orlinde-run.lock"}) {
    ASSERT_TRUE(platform::writeFile(pn::join(ended, name), name));
  }
  removeLeftoverWorkFolders(out.path());

  EXPECT_TRUE(platform::pathExists(pn::join(running->path(), "a.mp4.part")));
  EXPECT_FALSE(platform::pathExists(ended));
  EXPECT_EQ(platform::readFile(pn::join({out.path(), "Orlinde recovered files", "Clip.mp4"}), 100)
                .value_or(""),
            "Clip.mp4");
  // One entry means that the unfinished piece and the lock were not moved along with the clip.
  EXPECT_EQ(platform::folderEntries(out / "Orlinde recovered files").size(), 1u);

  // The path is copied first, so the check afterwards does not depend on what the object holds
  // once it is removed.
  const std::string runningPath = running->path();
  running->remove();
  EXPECT_FALSE(platform::pathExists(runningPath));
}

TEST(WorkFolders, LeftoversOfAnEarlierRunAreRemovedAndNothingElse) {
  test::TempDir out;
  // The pattern is the prefix followed by exactly 12 lower-case letters or digits.
  const std::vector<std::string> ours = {".orlinde_abcdefghij12", ".orlinde_0123456789az"};
  // Each name misses the pattern in its own way: too short, upper case, no leading dot, 13
  // characters instead of 12, or nothing in common with it.
  const std::vector<std::string> kept = {".orlinde_short", ".orlinde_ABCDEFGHIJKL",
                                         "orlinde_abcdefghij12", ".orlinde_abcdefghij1x2",
                                         "Videos"};
  for (const auto& name : ours) {
    // A file in a nested folder, so that removing just the top level would not be enough.
    ASSERT_TRUE(platform::createDirectories(pn::join({out.path(), name, "inner"})));
    ASSERT_TRUE(platform::writeFile(pn::join({out.path(), name, "inner", "a.part"}), "x"));
  }
  // Each with the lock its run left; a folder without one is not the
  // program's to remove.
  for (const auto& name : ours) {
    ASSERT_TRUE(platform::writeFile(pn::join({out.path(), name, ".orlinde-run.lock"}), ""));
  }
  // The name fits the pattern with its 12 characters, so it is the missing lock alone that keeps
  // this folder.
  const std::string unlocked = ".orlinde_nolock000000";
  ASSERT_TRUE(platform::createDirectories(pn::join({out.path(), unlocked, "inner"})));
  for (const auto& name : kept) ASSERT_TRUE(platform::createDirectories(out / name));
  ASSERT_TRUE(platform::writeFile(out / ".orlinde_zzzzzzzzzzzz", "a file, not a folder"));
  removeLeftoverWorkFolders(out.path());
  std::vector<std::string> left = platform::folderEntries(out.path());
  std::ranges::sort(left);
  auto want = kept;
  want.push_back(".orlinde_zzzzzzzzzzzz");
  want.push_back(unlocked);
  std::ranges::sort(want);
  EXPECT_EQ(left, want);
}

// Links in or in place of a leftover work folder: the sweep removes them as
// links and never moves, removes or adds anything where they lead.
TEST(WorkFolders, LeftoversNeverReachThroughALink) {
  test::TempDir out;
  test::TempDir home;
  // Declared after the two folders, so it is destroyed before them.
  test::FolderLinks links;
  const std::string mine = home / "Documents";
  ASSERT_TRUE(platform::createDirectories(pn::join(mine, "Letters")));
  // "report.mp4" looks like a finished video, so a sweep that followed the link would move it to
  // the recovered files. The nested file would show a recursive removal going through the link.
  const std::vector<std::string> myFiles = {"report.mp4", pn::join("Letters", "a.txt")};
  for (const auto& name : myFiles) ASSERT_TRUE(platform::writeFile(pn::join(mine, name), name));

  // A proper leftover with a lock, which the sweep does open and clear. That brings it face to
  // face with the link placed inside.
  const std::string planted = out / ".orlinde_000000000002";
  ASSERT_TRUE(platform::createDirectories(planted));
  for (const char* name : {"Clip.mp4", ".orlinde-run.lock"}) {
    ASSERT_TRUE(platform::writeFile(pn::join(planted, name), name));
  }
  auto linked = links.make(mine, pn::join(planted, "inner"));
  if (!linked) GTEST_SKIP() << linked.error().message;
  // Here the link itself has the name of a work folder and leads straight to the user's documents.
  ASSERT_TRUE(links.make(mine, out / ".orlinde_000000000003"));

  removeLeftoverWorkFolders(out.path());

  std::vector<std::string> left = platform::folderEntries(mine);
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"Letters", "report.mp4"}));
  for (const auto& name : myFiles) {
    EXPECT_EQ(platform::readFile(pn::join(mine, name), 100).value_or(""), name);
  }
  // Clip.mp4 alone was recovered, so nothing from behind the links was taken for a finished file.
  EXPECT_EQ(platform::folderEntries(out / "Orlinde recovered files"),
            std::vector<std::string>{"Clip.mp4"});
  EXPECT_TRUE(platform::pathExists(out / ".orlinde_000000000003")) << "not a folder of ours";
  // Wine shows a host link as a reparse point but cannot remove it.
  if (!test::underWine()) {
    EXPECT_FALSE(platform::pathExists(planted));
  }
}

// A running folder renamed away and a link put in its place (another user
// can, in a shared folder without the sticky bit): saving takes the files
// from the folder the run made, never from where the link leads.
TEST(WorkFolders, SavingNeverTakesFilesThroughALinkPutInTheFolderPlace) {
  test::TempDir out;
  test::TempDir home;
  test::FolderLinks links;
  const std::string mine = home / "Documents";
  ASSERT_TRUE(platform::createDirectories(mine));
  ASSERT_TRUE(platform::writeFile(pn::join(mine, "report.mp4"), "mine"));
  auto work = WorkFolder::create(out.path());
  ASSERT_TRUE(work) << work.error().message;
  ASSERT_TRUE(platform::writeFile(pn::join(work->path(), "Clip.mp4"), "clip"));
  const std::string movedAway = out / "moved-away";
  // An error and a refused rename are treated alike: without the swap there is nothing to test, so
  // the test is skipped.
  if (!platform::renameNoReplace(work->path(), movedAway).value_or(false)) {
    GTEST_SKIP() << "a folder in use cannot be renamed here";
  }
  // The path that the work folder object remembers now leads to the documents, while the folder it
  // created is under another name.
  auto linked = links.make(mine, work->path());
  if (!linked) GTEST_SKIP() << linked.error().message;

  const SavedFiles saved = work->saveFiles(out.path(), {});
  EXPECT_EQ(saved.file, out / "Clip.mp4");
  EXPECT_EQ(platform::readFile(out / "Clip.mp4", 100).value_or(""), "clip");
  EXPECT_EQ(platform::readFile(pn::join(mine, "report.mp4"), 100).value_or(""), "mine");
  // This is where the file would have landed if saving had gone by the path.
  EXPECT_FALSE(platform::pathExists(out / "report.mp4"));
}

// A finished file that could not be moved out keeps its folder with the
// lock, and a later start moves it to the recovered files.
TEST(WorkFolders, AFinishedFileLeftInItsFolderIsRecoveredByALaterStart) {
  test::TempDir out;
  std::string kept;
  {
    // The inner block ends the life of the folder object and lets go of its lock. Until then the
    // sweep below would take the folder for one in use.
    auto work = WorkFolder::create(out.path());
    ASSERT_TRUE(work) << work.error().message;
    kept = work->path();
    ASSERT_TRUE(platform::writeFile(pn::join(kept, "Clip.mp4"), "clip"));
    // Neither the output folder nor the recovered files can take it.
    platform::faults::failNth(platform::faults::Operation::renameNoReplace, 1);
    // The first rename is the move to the output folder, and creating a folder is needed for the
    // recovered files. Failing both once leaves the file no place but its work folder.
    platform::faults::failNth(platform::faults::Operation::createDirectories, 1);
    const SavedFiles saved = work->saveFiles(out.path(), {});
    // Cleared right after the save, so that the later sweep can use both operations again.
    platform::faults::clear();
    ASSERT_EQ(saved.keptIn, kept);
  }
  // The object is gone by now, and its end must not have deleted a folder that still holds a
  // finished file.
  ASSERT_TRUE(platform::pathExists(pn::join(kept, "Clip.mp4")));
  removeLeftoverWorkFolders(out.path());
  EXPECT_FALSE(platform::pathExists(kept));
  EXPECT_EQ(platform::readFile(pn::join({out.path(), "Orlinde recovered files", "Clip.mp4"}), 100)
                .value_or(""),
            "clip");
}

// Job files live in the temporary folder every instance of every user
// shares: a start removes only the ones no running program holds.
TEST(JobFiles, LeftoversOfAKilledRunAreRemovedAndHeldOnesKept) {
  test::TempDir tmp;
  auto live = platform::HeldFile::createNew(tmp / "orlinde_live00000000.txt");
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_FALSE(platform::HeldFile::createNew(live->path())) << "an existing name is never taken";
  // A tool writes into a held file, and the program reads it back.
  ASSERT_TRUE(platform::writeFile(live->path(), "/out/clip.mp4\n"));
  EXPECT_EQ(platform::readFile(live->path(), 100).value_or(""), "/out/clip.mp4\n");
  EXPECT_FALSE(platform::takeOverUnheldFile(live->path())) << "a held file is never taken over";

  // What a killed run leaves: a file nobody holds any more.
  {
    // The end of the block lets go of this file, and no file of that name may be left after the
    // sweep.
    auto killed = platform::HeldFile::createNew(tmp / "orlinde_0123456789ab.txt");
    ASSERT_TRUE(killed);
  }
  ASSERT_TRUE(platform::writeFile(tmp / "orlinde_abcdefghij12.txt", "left by a killed run"));
  // Names that are not a job file's: too short, another extension, upper case, and without the
  // prefix.
  const std::vector<std::string> kept = {"orlinde_short.txt", "orlinde_abcdefghij12.log",
                                         "orlinde_ABCDEFGHIJKL.txt", "other.txt"};
  for (const auto& name : kept) ASSERT_TRUE(platform::writeFile(tmp / name, "x"));
  // A folder whose name fits the pattern; only files are removed.
  ASSERT_TRUE(platform::createDirectories(tmp / "orlinde_zzzzzzzzzzzz.txt"));

  removeLeftoverJobFiles(tmp.path());
  std::vector<std::string> left = platform::folderEntries(tmp.path());
  std::ranges::sort(left);
  auto want = kept;
  want.insert(want.end(), {"orlinde_live00000000.txt", "orlinde_zzzzzzzzzzzz.txt"});
  std::ranges::sort(want);
  EXPECT_EQ(left, want);

  live->remove();
  EXPECT_FALSE(platform::pathExists(tmp / "orlinde_live00000000.txt"));
  // The names that createJobFile gives must pass the same test the sweep uses, or leftovers would
  // never be recognised.
  auto made = createJobFile();
  ASSERT_TRUE(made);
  EXPECT_TRUE(isJobFileName(pn::baseName(made->path()))) << made->path();
}

TEST_F(RunnerFixture, AnOutputFolderThatCannotBeWrittenFailsTheJob) {
  ASSERT_TRUE(platform::writeFile(tmp / "file", "not a folder"));
  // A plain file stands where a parent folder would have to be, so the output folder cannot be
  // created whatever rights the user has.
  out = pn::join({tmp.path(), "file", "out"});
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::error);
  EXPECT_TRUE(seen(j).error.starts_with("Could not write to the download folder: "))
      << seen(j).error;
  // The folder is tried before the tool is started, so a download that could not be saved is not
  // begun.
  EXPECT_TRUE(loggedRuns().empty());
  EXPECT_TRUE(jobTempEmpty());
}

TEST_F(RunnerFixture, AMissingOutputFolderIsMadeAgain) {
  // Two levels are missing, so making only the last folder would fail.
  out = pn::join({tmp.path(), "gone", "out"});
  script("touch " + inOut("x.mp4") + "\nfilepath " + inOut("x.mp4") + "\n");
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::done) << seen(j).error;
  EXPECT_EQ(seen(j).file, pn::join(out, "x.mp4"));
}

// yt-dlp's words about its vanished part file would name the hidden work
// folder; the user reads what happened instead, and the next job works.
TEST_F(RunnerFixture, OutputFolderDeletedDuringTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "a running download's folder cannot be deleted on Windows: the run's lock "
                  "(like yt-dlp's part file) is open without delete sharing";
#endif
  const std::string go = gate("go");
  // The error line comes after the gate, so the folder is already gone when the job reads it. It
  // names paths under the work folder, which must not reach the user.
  script("print PROG| 50.0%|1MiB/s|00:01|500|1000|NA\nwaitfor " + go +
         "\nprint ERROR: Unable to rename file: [Errno 2] No such file or directory: '" +
         inOut("a.mp4.part") + "' -> '" + inOut("a.mp4") + "'\nexit 1\n");
  const JobPtr j = start();
  ASSERT_TRUE(reaches(j, [](const Job& x) { return x.stage == stage::downloading; }));
  // Takes the hidden work folder along with it while the run is held at the gate.
  fs::remove_all(fs::u8path(out));
  open(go);
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::error);
  EXPECT_EQ(seen(j).error, kFolderGone);

  // The output folder is still missing here, so the second job also has to make it again.
  script("touch " + inOut("b.mp4") + "\nfilepath " + inOut("b.mp4") + "\n");
  const JobPtr next = start();
  ASSERT_TRUE(ends(next));
  EXPECT_EQ(seen(next).status, status::done) << seen(next).error;
  EXPECT_EQ(outFiles(), std::vector<std::string>{"b.mp4"});
}

TEST(WorkFolders, TheirNamesAreTakenOutOfTexts) {
  // The separator before the name goes with it, so "/out/.orlinde_abcdefghij12/a.part" becomes
  // "/out/a.part". Doubled backslashes, as in quoted text, count as one separator. Directly under
  // the root the slash stays, as the path would otherwise be empty. A name with 13 characters
  // after the prefix is left as it is, even though its first 12 would fit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"open /out/.orlinde_abcdefghij12/a.part: no such file", "open /out/a.part: no such file"},
      {"mkdir /out/.orlinde_abcdefghij12: no space left on device",
       "mkdir /out: no space left on device"},
      {"'/o/.orlinde_abcdefghij12/a.part' -> '/o/.orlinde_abcdefghij12/a'",
       "'/o/a.part' -> '/o/a'"},
      {R"('C:\\Users\\u\\.orlinde_0123456789az\\a.part')", R"('C:\\Users\\u\\a.part')"},
      {R"(C:\D\.orlinde_0123456789az)", R"(C:\D)"},
      {"mkdir /.orlinde_abcdefghij12: denied", "mkdir /: denied"},
      // Names that are not a work folder's stay.
      {"/out/.orlinde_short/a and .orlinde_ABCDEFGHIJKL",
       "/out/.orlinde_short/a and .orlinde_ABCDEFGHIJKL"},
      {"/out/.orlinde_abcdefghij123/a", "/out/.orlinde_abcdefghij123/a"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutWorkFolders(in), out) << in;
}

TEST_F(RunnerFixture, AToolThatCannotStartFailsTheJob) {
  ASSERT_TRUE(platform::removeFile(paths.ytdlp));
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  const Job x = seen(j);
  EXPECT_EQ(x.status, status::error);
  // No output was read, so the job never left its first stage.
  EXPECT_EQ(x.stage, stage::starting);
  EXPECT_TRUE(x.error.starts_with("Could not start yt-dlp: ")) << x.error;
  // Something must follow the prefix: the system's own reason for the failed start.
  EXPECT_GT(x.error.size(), std::string("Could not start yt-dlp: ").size());
  EXPECT_TRUE(jobTempEmpty());
}

TEST_F(RunnerFixture, NoJobFileNoRun) {
  // The folder does not exist, so no file can be created in it. TearDown puts the earlier values
  // back.
  setTemp(tmp / "missing");
  const JobPtr j = start();
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::error);
  EXPECT_EQ(seen(j).error, "Could not create a temporary job file.");
  EXPECT_TRUE(loggedRuns().empty());
}

TEST_F(RunnerFixture, SideBySideJobsKeepTheirOwnFiles) {
  const std::string go = gate("go");
  script("print PROG| 1.0%|NA|NA|1|100|NA\nwaitfor " + go + "\ntouch " + inOut("{urltail}.mp4") +
         "\nfilepath " + inOut("{urltail}.mp4") + "\n");
  const JobPtr a = start("video", "https://example.com/a");
  const JobPtr b = start("video", "https://example.com/b");
  // Both run before either ends.
  ASSERT_TRUE(reaches(a, [](const Job& x) { return x.stage == stage::downloading; }));
  ASSERT_TRUE(reaches(b, [](const Job& x) { return x.stage == stage::downloading; }));
  // One gate lets both runs go on, so they finish at about the same time, each with its own work
  // folder and job file.
  open(go);
  ASSERT_TRUE(ends(a));
  ASSERT_TRUE(ends(b));
  EXPECT_EQ(seen(a).file, pn::join(out, "a.mp4"));
  EXPECT_EQ(seen(b).file, pn::join(out, "b.mp4"));
  EXPECT_TRUE(jobTempEmpty());
}

TEST_F(RunnerFixture, RunsWaitWhileTheToolsAreReplaced) {
  script("touch " + inOut("x.mp4") + "\nfilepath " + inOut("x.mp4") + "\n");
  // The test takes the exclusive side of the lock, as a replacement of the tools would; a run
  // needs the shared side.
  toolLock.lock();
  const JobPtr j = start();
  // One waiting reader shows that the worker has picked up the job and is stopped at the lock, so
  // the queued status below is not just a worker that has yet to begin.
  ASSERT_TRUE(test::waitFor([&] { return toolLock.waitingReaders() == 1; }));
  EXPECT_EQ(seen(j).status, status::queued);
  toolLock.unlock();
  ASSERT_TRUE(ends(j));
  EXPECT_EQ(seen(j).status, status::done);
}

}  // namespace
}  // namespace orl::jobs
