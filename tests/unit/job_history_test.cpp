/*
 * Checks how ended jobs are written as lines of text and come back in a later run. The first tests
 * take the line format alone: what reads back, and what is refused. HistoryFixture then joins a
 * JobQueue and a JobHistory over one temporary folder, where run() drives a job to its end and
 * restart() rebuilds both from the file. Tests compare the list before and after that step, also
 * with damaged lines, too many records, a failed write or the history turned off.
 */
#include "jobs/job_history.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "jobs/history_record.h"
#include "jobs/job_queue.h"
#include "platform/files.h"
#include "platform/testing/fault_injection_control.h"
#include "support/test_support.h"

namespace orl::jobs {
namespace {

using namespace std::chrono_literals;

// Builds an ended job whose values follow from its id, so that records cannot be mixed up unseen.
// Odd ids are 720p videos, even ids are mp3 with height 0, and ids divisible by 3 carry a format:
// ended(3) is a video with "bv*+ba/b", ended(2) an mp3 without one.
Job ended(std::int64_t id, std::string_view outcome = status::done) {
  Job j;
  j.id = id;
  j.url = "https://example.com/watch?v=" + std::to_string(id);
  j.mode = id % 2 == 0 ? "mp3" : "video";
  // Quotes, angle brackets and a two-byte UTF-8 letter must survive the text form. The refusal
  // test searches for the bytes of "caf\xc3\xa9", so they have to stay in the title.
  j.title = "Clip \"" + std::to_string(id) + "\" <&> caf\xc3\xa9";
  j.thumb = "https://i.example.com/" + std::to_string(id) + ".jpg";
  j.quality = id % 2 == 0 ? "MP3 audio" : "720p";
  j.height = id % 2 == 0 ? 0 : 720;
  j.format = id % 3 == 0 ? "bv*+ba/b" : "";
  j.status = outcome;
  j.stage = outcome == status::done ? "Finished" : "Downloading";
  j.percent = outcome == status::done ? 100 : 42.5;
  j.downloadedBytes = 1000 + id;
  j.totalBytes = 2000 + id;
  j.error = outcome == status::error ? "The video is private." : "";
  j.file =
      outcome == status::done ? "/home/someone/Videos/clip " + std::to_string(id) + ".mp4" : "";
  j.fileBytes = outcome == status::done ? 3000 + id : 0;
  j.startedAt = 1797000000 + id;
  j.endedAt = 1797000100 + id;
  return j;
}

// Every stored field, compared as text so a failure shows which.
std::string stored(const Job& j) { return historyLine(j); }

TEST(HistoryRecord, ALineReadsBackAsTheJobItRecords) {
  for (const Job& j : {ended(1), ended(2, status::error), ended(3, status::canceled)}) {
    const std::string line = historyLine(j);
    // The id must open the line; the removal test further down searches the file for this same
    // opening.
    EXPECT_TRUE(line.starts_with(R"({"id":)" + std::to_string(j.id) + ",")) << line;
    // A record is one line, so its only line feed is the one that ends it.
    EXPECT_EQ(std::ranges::count(line, '\n'), 1) << line;
    const auto back = jobFromHistoryLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(stored(*back), line);
    EXPECT_EQ(leadingHistoryId(line), j.id);
  }
  // A member a later version adds does not cost the record.
  std::string later = historyLine(ended(5));
  // Position 1 is just behind the opening brace, so the unknown member even comes before the id.
  // Reading drops it, and the job writes the same line as without it.
  later.insert(1, R"("addedLater":[1,2],)");
  const auto back = jobFromHistoryLine(later);
  ASSERT_TRUE(back) << later;
  EXPECT_EQ(stored(*back), historyLine(ended(5)));
}

TEST(HistoryRecord, ALineThatIsNotAWholeRecordOfAnEndedJobIsRefused) {
  const std::string good = historyLine(ended(7));
  // Both helpers parse the good record afresh and change one member, so the cases do not affect
  // each other. ordered_json keeps the members in their written order.
  auto with = [&](std::string_view name, const nlohmann::json& value) {
    auto record = nlohmann::ordered_json::parse(good);
    record[std::string(name)] = value;
    return record.dump();
  };
  auto without = [&](std::string_view name) {
    auto record = nlohmann::ordered_json::parse(good);
    record.erase(std::string(name));
    return record.dump();
  };
  std::string notUtf8 = good;
  // The same five bytes in length, but 0xE9 announces a three-byte sequence that does not follow,
  // and 0xFF never occurs in UTF-8.
  notUtf8.replace(notUtf8.find("caf\xc3\xa9"), 5, "caf\xe9\xff");
  // The file with a NUL is given its length, 7 + 1 + 4 = 12 bytes; without it the string would end
  // at "/x/clip", which is an absolute path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"torn", good.substr(0, good.size() / 2)},
      {"garbage", "\x01\x02 not a record at all"},
      {"invalid UTF-8", notUtf8},
      {"an array", "[1,2,3]"},
      {"still running", with("status", "downloading")},
      {"unknown status", with("status", "lost")},
      {"no id", without("id")},
      {"no link", without("url")},
      {"id 0", with("id", 0)},
      {"id above 2^31-1", with("id", 2147483648LL)},
      {"id as text", with("id", "7")},
      {"not a web link", with("url", "file:///etc/passwd")},
      {"a link with a line feed", with("url", "https://example.com/\nx")},
      {"unknown mode", with("mode", "flac")},
      {"height out of range", with("height", 4321)},
      {"format with a space", with("format", "best --exec x")},
      {"thumbnail not a link", with("thumb", "javascript:alert(1)")},
      {"relative file", with("file", "clip.mp4")},
      {"file with NUL", with("file", std::string("/x/clip\0.mp4", 12))},
      {"percent above 100", with("percent", 101)},
      {"negative size", with("fileBytes", -1)},
      {"over-long title", with("title", std::string(9000, 'x'))},
  };
  for (const auto& [what, line] : cases) {
    EXPECT_FALSE(jobFromHistoryLine(line)) << what << ": " << line;
  }
}

TEST(HistoryRecord, TheHeaderNamesTheNextIdAndNothingElseDoes) {
  EXPECT_EQ(historyHeaderLine(42), "{\"nextId\":42}\n");
  EXPECT_EQ(nextIdFromHeaderLine(historyHeaderLine(42)), 42);
  // In turn: an id of zero, an id as text, a missing closing brace, a missing member and an empty
  // line.
  for (const char* line : {R"({"nextId":0})", R"({"nextId":"4"})", R"({"nextId":4)", "{}", ""}) {
    EXPECT_FALSE(nextIdFromHeaderLine(line)) << line;
  }
  EXPECT_FALSE(jobFromHistoryLine(historyHeaderLine(42)));
  // Digits followed by something else are no id: "12x" must not be read as 12.
  EXPECT_FALSE(leadingHistoryId(R"({"id":12x,)"));
}

// A queue and its history on a temporary application folder; restart()
// makes both again on the same folder, as a new run of the program does.
struct HistoryFixture : ::testing::Test {
  test::TempDir tmp;
  core::Paths paths = core::resolvePaths(tmp / "local", tmp / "roaming", "icon");
  core::Latch toolsReady;
  std::string outcome{status::done};
  std::unique_ptr<JobHistory> history;
  // Declared after history and so destroyed before it, because setHistory() hands the queue a
  // reference to it.
  std::unique_ptr<JobQueue> queue;
  HistoryContents loaded;

  HistoryFixture() {
    toolsReady.open();
    EXPECT_TRUE(platform::createDirectories(paths.appDir));
  }
  void SetUp() override { restart(); }

  void restart(std::size_t kept = kKeptFinishedJobs) {
    // The old queue goes before the history it refers to is replaced.
    queue.reset();
    history = std::make_unique<JobHistory>(paths, kept);
    queue = std::make_unique<JobQueue>(toolsReady, 200ms);
    queue->setHistory(*history);
    queue->setRunner([this](JobQueue& q, const JobPtr& j) {
      q.setJob(j, [&](Job& x) {
        // A job canceled before its worker gets here keeps that status instead of taking the
        // outcome.
        if (x.canceled) return;
        x.status = outcome;
        if (outcome == status::error) x.error = "The video is private.";
        if (outcome == status::done) x.file = tmp / ("clip" + std::to_string(x.id) + ".mp4");
      });
    });
    // Reading and taking over are two steps: loaded stays behind for tests that look at the counts
    // and flags of the reading.
    loaded = history->load();
    queue->restore(loaded.jobs, loaded.nextId);
  }

  // Runs one job to the given end and returns its id once its record has been handled. The outcome
  // is set before submit(), since the worker's runner reads it on another thread.
  std::int64_t run(std::string_view how = status::done) {
    outcome = how;
    Job j;
    j.url = "https://example.com/v";
    j.mode = "video";
    j.title = "v";
    j.quality = "Best quality";
    const JobPtr queued = queue->submit(j);
    // The worker writes the record after the job has ended.
    EXPECT_TRUE(test::waitFor([&] { return queue->activeJobs() == 0; }));
    EXPECT_TRUE(queue->waitForWorkers(std::chrono::seconds(10)));
    return queued->id;
  }

  std::string file() const {
    // A file that cannot be read gives a text of its own, so it is not taken for an empty one.
    return platform::readFile(paths.historyFile, 64 << 20).value_or("(missing)");
  }
  std::string listText() const { return *queue->listJSON(); }
};

TEST_F(HistoryFixture, FinishedFailedAndCanceledJobsComeBackAfterARestartAsTheyWere) {
  // The file must exist before the job ends: the runner names clip1.mp4 for job 1, and these 5
  // bytes are the fileBytes expected after the restart.
  ASSERT_TRUE(platform::writeFile(tmp / "clip1.mp4", "12345"));
  const auto done = run(status::done);
  const auto failed = run(status::error);
  // addJob() queues without starting a worker, unlike submit(), so this job is sure to be waiting
  // when it is canceled.
  const JobPtr waiting =
      queue->addJob(Job{.url = "https://example.com/w", .mode = "mp3", .title = "w"});
  queue->cancelJob(waiting->id);
  const std::string before = listText();
  // Three jobs give three lines: records added to a new file come without a header line.
  EXPECT_EQ(std::ranges::count(file(), '\n'), 3) << file();

  restart();
  EXPECT_EQ(listText(), before);
  const auto jobs = queue->snapshot();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].id, done);
  EXPECT_EQ(jobs[0].fileBytes, 5);
  EXPECT_GT(jobs[0].startedAt, 1700000000);
  EXPECT_GE(jobs[0].endedAt, jobs[0].startedAt);
  EXPECT_EQ(jobs[1].id, failed);
  EXPECT_EQ(jobs[1].error, "The video is private.");
  EXPECT_EQ(jobs[2].status, status::canceled);
  // New jobs take ids after every earlier one.
  EXPECT_EQ(run(), waiting->id + 1);
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(paths.historyFile.c_str(), &info), 0);
  // The file lists the user's links and file paths, so nobody but its owner may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST_F(HistoryFixture, ARetriedJobIsKeptOnceWithItsLastOutcome) {
  const auto id = run(status::error);
  outcome = status::done;
  // The same id ends a second time. After the restart there must be one job with the later
  // outcome, and the first run's error text must be gone.
  queue->retryJob(id);
  ASSERT_TRUE(test::waitFor([&] { return queue->activeJobs() == 0; }));
  restart();
  const auto jobs = queue->snapshot();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, status::done);
  EXPECT_EQ(jobs[0].error, "");
}

TEST_F(HistoryFixture, RemoveAndClearTakeJobsOutOfTheFileAndIdsAreNotGivenAgain) {
  const auto first = run();
  const auto second = run(status::error);
  const auto third = run();
  queue->removeJob(third);
  // The comma belongs to the search: without it, id 3 would also match a record of job 30.
  EXPECT_EQ(file().find(R"({"id":)" + std::to_string(third) + ","), std::string::npos) << file();
  restart();
  ASSERT_EQ(queue->snapshot().size(), 2u);
  EXPECT_EQ(queue->snapshot()[1].id, second);
  // The ids were 1, 2 and 3, and the highest one left is 2, yet the next is 4. The next id
  // therefore cannot be worked out from the remaining records alone.
  EXPECT_EQ(run(), third + 1) << "the removed job's id stays used";

  queue->clearFinished();
  restart();
  EXPECT_EQ(listText(), "[]\n");
  // Even with no job left to count from, the ids go on, here with 5.
  EXPECT_EQ(run(), third + 2);
  (void)first;
}

TEST_F(HistoryFixture, DamagedLinesAreSkippedAndCountedAndTheRestIsKept) {
  const std::string good1 = historyLine(ended(1));
  const std::string good2 = historyLine(ended(2, status::error));
  const std::string good4 = historyLine(ended(4, status::canceled));
  const std::string torn = historyLine(ended(5)).substr(0, 60);
  // Three lines are bad: the garbage, the record with invalid UTF-8, and the last one, which is
  // cut after 60 bytes and has no line feed.
  ASSERT_TRUE(platform::writeFile(paths.historyFile, good1 + "#garbage in the middle\n" + good2 +
                                                         "{\"id\":3,\"title\":\"\xff\xfe\"}\n" +
                                                         good4 + torn));
  restart();
  EXPECT_EQ(loaded.unreadable, 3u);
  EXPECT_EQ(history->unreadable(), 3u);
  EXPECT_FALSE(loaded.needsTrimming);
  ASSERT_EQ(queue->snapshot().size(), 3u);
  EXPECT_EQ(stored(queue->snapshot()[1]), good2);

  // The next record starts on a line of its own, after the torn one.
  const auto next = run();
  // The highest readable job is 4, but the torn line still begins with id 5, and that id counts as
  // used.
  EXPECT_EQ(next, 6);
  restart();
  // Still three: had the new record been joined to the torn line, it would be lost and one job
  // would be missing.
  EXPECT_EQ(loaded.unreadable, 3u);
  ASSERT_EQ(queue->snapshot().size(), 4u);
  EXPECT_EQ(queue->snapshot().back().id, next);

  // Writing the file anew keeps every good record and drops the rest.
  ASSERT_TRUE(queue->rewriteHistory());
  restart();
  EXPECT_EQ(loaded.unreadable, 0u);
  EXPECT_EQ(queue->snapshot().size(), 4u);
  // Job 6 was the last one given out, so the header names 7.
  EXPECT_TRUE(file().starts_with("{\"nextId\":7}\n")) << file();
}

TEST_F(HistoryFixture, AFileLongerThanItKeepsGivesTheNewestAndIsTrimmed) {
  std::string text;
  for (int id = 1; id <= 12; ++id) text += historyLine(ended(id));
  text += historyLine(ended(3, status::error));  // job 3 ended again later
  ASSERT_TRUE(platform::writeFile(paths.historyFile, text));
  restart(5);
  EXPECT_TRUE(loaded.needsTrimming);
  EXPECT_EQ(loaded.nextId, 13);
  std::vector<std::int64_t> ids;
  for (const auto& j : queue->snapshot()) ids.push_back(j.id);
  // Five are kept by when they ended, and job 3 ended last, so it stays with 9 to 12 while 8 goes.
  // The list itself is in order of id, which puts 3 in front.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 9, 10, 11, 12}));
  EXPECT_EQ(queue->snapshot()[0].status, status::error);

  ASSERT_TRUE(queue->rewriteHistory());
  restart(5);
  EXPECT_FALSE(loaded.needsTrimming);
  EXPECT_EQ(loaded.nextId, 13);
  EXPECT_EQ(queue->snapshot().size(), 5u);
}

TEST_F(HistoryFixture, TurnedOffTheFileGoesAndNothingIsRecordedUntilItIsOnAgain) {
  run();
  ASSERT_TRUE(queue->keepHistory(false));
  EXPECT_FALSE(platform::pathExists(paths.historyFile));
  run(status::error);
  EXPECT_FALSE(platform::pathExists(paths.historyFile));
  EXPECT_EQ(queue->snapshot().size(), 2u) << "the list on screen stays";
  ASSERT_TRUE(queue->rewriteHistory());
  EXPECT_FALSE(platform::pathExists(paths.historyFile)) << "a rewrite does not start keeping";

  // On again, the file holds the list as it is.
  ASSERT_TRUE(queue->keepHistory(true));
  restart();
  EXPECT_EQ(queue->snapshot().size(), 2u);
}

TEST_F(HistoryFixture, AFailedWriteLosesNoEarlierRecordAndTheNextOneLands) {
  const auto first = run();
  const std::string before = file();
  // The first write to an open file fails, which is the one for the next job's record.
  platform::faults::failNth(platform::faults::Operation::writeOpenFile, 1,
                            "write: No space left on device");
  const auto lost = run(status::error);
  platform::faults::clear();
  EXPECT_EQ(queue->snapshot().back().status, status::error) << "the job's outcome still shows";
  // Unchanged to the byte: no half-written line is left behind.
  EXPECT_EQ(file(), before);
  const auto next = run();
  restart();
  std::vector<std::int64_t> ids;
  for (const auto& j : queue->snapshot()) ids.push_back(j.id);
  // The job whose write failed had id 2, so 1 and 3 come back and the gap stays.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{first, next}));
  (void)lost;
}

// The start reads the file while the server already answers: the list and
// new ids wait for it, and earlier runs' jobs come before this run's.
TEST(JobQueueRestore, TheListAndNewIdsWaitForTheEarlierRuns) {
  core::Latch toolsReady;
  JobQueue queue(toolsReady);
  queue.awaitRestore();
  std::int64_t added = 0;
  std::thread queuer([&] { added = queue.addJob(Job{.url = "https://example.com/new"})->id; });
  std::string listed;
  std::thread poller([&] { listed = *queue.listJSON(); });
  // Gives both threads time to reach their wait. An addJob() that did not wait would take id 1,
  // and a list that did not wait would lack job 7.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(queue.activeJobs(), 0) << "the active count does not wait";
  queue.restore({ended(7), ended(40, status::error)}, 42);
  queuer.join();
  poller.join();
  EXPECT_EQ(added, 42);
  // The list may be made before or after the new job is added, so only its beginning is certain.
  EXPECT_TRUE(listed.starts_with(R"([{"id":7,)")) << listed;
  const auto jobs = queue.snapshot();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].id, 42);
  queue.cancelAll();
}

#ifndef _WIN32
TEST_F(HistoryFixture, ALinkInTheFilesPlaceIsNeitherReadNorWrittenThrough) {
  const std::string elsewhere = tmp / "elsewhere.txt";
  ASSERT_TRUE(platform::writeFile(elsewhere, historyLine(ended(1))));
  ASSERT_TRUE(platform::createSymlink(elsewhere, paths.historyFile, false));
  restart();
  // The target holds a valid record, so an empty list shows that the link was not followed.
  EXPECT_TRUE(queue->snapshot().empty());
  run();
  // The finished job's record must not have reached the target through the link.
  EXPECT_EQ(platform::readFile(elsewhere, 4096).value_or(""), historyLine(ended(1)));
}
#endif

}  // namespace
}  // namespace orl::jobs
