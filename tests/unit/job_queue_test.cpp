/*
 * Drives a JobQueue through adding, running, canceling, retrying, removing and listing jobs
 * without a real download. The fixture's runner ends jobs with the outcome a test has set.
 * submit() starts a worker for its job, while addJob() leaves it queued, so a test can change its
 * status by hand through setJob(). Where a worker must be held back, the test makes its own queue
 * on a latch that stays closed.
 */
#include "jobs/job_queue.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orl::jobs {
namespace {

using namespace std::chrono_literals;

Job sample(std::string url = "https://example.com/v") {
  Job j;
  j.url = url;
  j.mode = "video";
  j.title = url;
  return j;
}

// A queue whose runner only counts its calls and finishes as told.
struct QueueFixture : ::testing::Test {
  core::Latch toolsReady;
  // Atomic, because workers raise it while the test's thread reads it.
  std::atomic<int> runs{0};
  std::string outcome{status::done};
  // Declared last and so destroyed first: its workers may still use the latch, the counter and the
  // outcome above.
  JobQueue queue{toolsReady, 200ms};

  QueueFixture() {
    toolsReady.open();
    queue.setRunner([this](JobQueue& q, const JobPtr& j) {
      ++runs;
      q.setJob(j, [&](Job& x) {
        if (x.canceled) return;
        x.status = outcome;
        if (outcome == status::error) {
          x.error = "boom";
          x.percent = 40;
          x.speed = "1MiB/s";
        }
        x.file = "/out/file.mp4";
      });
    });
  }

  JobPtr queueAndRun() {
    JobPtr j = queue.submit(sample());
    // The index is the distance from the first id: with ids 1 and 2, job 2 is at index 1. This
    // holds only while no job between them has been removed.
    EXPECT_TRUE(test::waitFor([&] { return !isActive(queue.snapshot()[j->id - first()].status); }));
    return j;
  }
  std::int64_t first() { return queue.snapshot().front().id; }
  Job find(std::int64_t id) {
    for (const auto& j : queue.snapshot())
      if (j.id == id) return j;
    // An unknown id gives a default Job, not a failure.
    return {};
  }
};

TEST_F(QueueFixture, IdsGrowAndAreNeverReused) {
  EXPECT_EQ(queue.addJob(sample())->id, 1);
  const JobPtr second = queue.addJob(sample());
  EXPECT_EQ(second->id, 2);
  EXPECT_EQ(second->status, status::queued);
  EXPECT_EQ(queue.activeJobs(), 2);
  // Only an ended job can be removed, so job 2 is ended by hand first.
  queue.setJob(second, [](Job& x) { x.status = status::done; });
  queue.removeJob(2);
  EXPECT_EQ(queue.addJob(sample())->id, 3);
  EXPECT_EQ(queue.snapshot().size(), 2u);
}

TEST_F(QueueFixture, CancellingAQueuedJobEndsItAtOnceAndItNeverRuns) {
  core::Latch closed;
  std::atomic<int> started{0};
  {
    // The latch never opens and the limit is an hour, so the worker is still waiting when the
    // cancel comes. The inner scope ends the queue before the counter is checked.
    JobQueue waiting(closed, std::chrono::hours(1));
    waiting.setRunner([&](JobQueue&, const JobPtr&) { ++started; });
    JobPtr j = waiting.submit(sample());
    waiting.cancelJob(j->id);
    const Job seen = waiting.snapshot().front();
    EXPECT_EQ(seen.status, status::canceled);
    EXPECT_EQ(seen.stage, stage::canceled);
    // Leaving the scope waits for the worker: it must not sit out its hour.
  }
  EXPECT_EQ(started, 0);
}

TEST_F(QueueFixture, WorkersGoOnWhenTheToolsNeverGetReady) {
  core::Latch closed;
  std::atomic<int> started{0};
  JobQueue waiting(closed, 50ms);
  waiting.setRunner([&](JobQueue&, const JobPtr&) { ++started; });
  waiting.submit(sample());
  // After 50 ms the worker stops waiting for the latch and calls the runner all the same.
  EXPECT_TRUE(test::waitFor([&] { return started == 1; }));
}

TEST_F(QueueFixture, CancelOfFinishedOrUnknownJobsChangesNothingVisible) {
  const JobPtr j = queueAndRun();
  const Job before = find(j->id);
  queue.cancelJob(j->id);
  queue.cancelJob(999);
  queue.cancelAll();
  const Job after = find(j->id);
  // Comparing the encoded text covers all members of the answer at once, not just the status.
  EXPECT_EQ(json::toJSON(after), json::toJSON(before));
  EXPECT_EQ(after.status, status::done);
}

TEST_F(QueueFixture, RetryRunsOnlyFailedJobsAgain) {
  const JobPtr done = queueAndRun();
  queue.retryJob(done->id);
  queue.retryJob(999);
  EXPECT_EQ(find(done->id).status, status::done);

  outcome = status::error;
  const JobPtr failed = queueAndRun();
  // One run for each queueAndRun(): the retry of the finished job and the one of id 999 started
  // nothing.
  EXPECT_EQ(runs, 2);
  outcome = status::done;
  queue.retryJob(failed->id);
  EXPECT_TRUE(test::waitFor([&] { return find(failed->id).status == status::done; }));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(find(failed->id).id, failed->id);
}

TEST_F(QueueFixture, RetryResetsTheRecord) {
  core::Latch closed;
  // The closed latch holds the retried job in the queue, so the reset fields can be seen before a
  // runner changes them.
  JobQueue held(closed, std::chrono::hours(1));
  const JobPtr j = held.addJob(sample());
  held.setJob(j, [](Job& x) {
    x.status = status::error;
    x.stage = stage::downloading;
    x.error = "boom";
    x.speed = "1MiB/s";
    x.eta = "00:10";
    x.percent = 40;
    x.downloadedBytes = 10;
    x.totalBytes = 20;
    x.file = "/out/kept.mp4";
    x.canceled = true;
    x.process = std::make_shared<platform::Process>();
  });
  held.retryJob(j->id);
  const Job seen = held.snapshot().front();
  EXPECT_EQ(seen.status, status::queued);
  EXPECT_EQ(seen.stage, "");
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.speed, "");
  EXPECT_EQ(seen.eta, "");
  EXPECT_EQ(seen.percent, 0);
  EXPECT_EQ(seen.downloadedBytes, 0);
  EXPECT_EQ(seen.totalBytes, 0);
  // The file is the one value set above that a retry leaves alone.
  EXPECT_EQ(seen.file, "/out/kept.mp4");
  // Left set, this flag would make a runner like the fixture's return without doing its work.
  EXPECT_FALSE(seen.canceled);
  EXPECT_FALSE(seen.process);
  held.cancelJob(j->id);  // let the new worker go
}

TEST_F(QueueFixture, RemoveAndClearNeverTouchActiveJobs) {
  const JobPtr finished = queueAndRun();
  const JobPtr active = queue.addJob(sample());
  queue.removeJob(active->id);
  EXPECT_EQ(queue.snapshot().size(), 2u);
  queue.clearFinished();
  ASSERT_EQ(queue.snapshot().size(), 1u);
  EXPECT_EQ(queue.snapshot().front().id, active->id);
  queue.clearFinished();
  EXPECT_EQ(queue.snapshot().size(), 1u);
  // The runner had given this job a path; once the job is gone, its id leads to no file.
  EXPECT_EQ(queue.fileOf(finished->id), "");
  queue.cancelJob(active->id);
}

TEST_F(QueueFixture, JobsEncodeWithTheirFifteenMembersInOrder) {
  Job j = sample();
  j.id = 7;
  j.status = status::downloading;
  j.percent = 45.3;
  j.totalBytes = 5678;
  j.height = 720;
  j.format = "best";
  // The text is compared whole, so the order of the members counts too. Height and format are set
  // above but must not appear.
  EXPECT_EQ(
      json::toJSON(j).dump(),
      R"({"id":7,"url":"https://example.com/v","mode":"video","title":"https://example.com/v",)"
      R"("thumb":"","quality":"","status":"downloading","percent":45.3,"downloadedBytes":0,)"
      R"("totalBytes":5678,"speed":"","eta":"","stage":"","error":"","file":""})");
  EXPECT_TRUE(queue.snapshot().empty());
}

TEST_F(QueueFixture, ListTextIsRewrittenOnlyAfterAChange) {
  EXPECT_EQ(*queue.listJSON(), "[]\n");
  const JobPtr done = queueAndRun();
  const JobPtr waiting = queue.addJob(sample("https://example.com/<b>"));
  const auto first = queue.listJSON();
  // This compares the pointers, not the texts: a second call must return the same object.
  EXPECT_EQ(queue.listJSON(), first);  // an unchanged list shares its text

  // The same text the record writer of every other answer gives.
  std::string expected = "[";
  for (const auto& j : queue.snapshot()) {
    if (expected.size() > 1) expected += ",";
    expected += json::toJSON(j).dump();
  }
  expected += "]\n";
  // dump() leaves angle brackets as they are, while the list writes them as escapes. The escapes
  // contain no bracket, so searching from the start each time comes to an end.
  for (auto [from, to] : {std::pair{"<", "\\u003c"}, std::pair{">", "\\u003e"}}) {
    for (auto at = expected.find(from); at != std::string::npos; at = expected.find(from)) {
      expected.replace(at, 1, to);
    }
  }
  EXPECT_EQ(*first, expected);

  queue.cancelJob(waiting->id);
  const auto afterCancel = queue.listJSON();
  // A change makes a new text, and the one a caller already holds stays as it was.
  EXPECT_NE(afterCancel, first);
  EXPECT_NE(afterCancel->find("\"status\":\"canceled\""), std::string::npos);
  queue.clearFinished();
  EXPECT_EQ(*queue.listJSON(), "[]\n");
  EXPECT_EQ(queue.fileOf(done->id), "");
}

TEST_F(QueueFixture, ActiveCountFollowsEveryStatusChange) {
  EXPECT_EQ(queue.activeJobs(), 0);
  const JobPtr a = queue.addJob(sample());
  const JobPtr b = queue.addJob(sample());
  EXPECT_EQ(queue.activeJobs(), 2);
  queue.setJob(a, [](Job& x) { x.status = status::downloading; });
  queue.setJob(a, [](Job& x) { x.status = status::processing; });
  EXPECT_EQ(queue.activeJobs(), 2);
  queue.setJob(a, [](Job& x) { x.status = status::error; });
  EXPECT_EQ(queue.activeJobs(), 1);
  queue.cancelJob(b->id);
  EXPECT_EQ(queue.activeJobs(), 0);
  outcome = status::done;
  queue.retryJob(a->id);  // error → queued → run to done
  // The runner raises runs before it sets the status, so runs alone could be 1 while the job is
  // still active. Both conditions are needed.
  EXPECT_TRUE(test::waitFor([&] { return queue.activeJobs() == 0 && runs == 1; }));
  queue.clearFinished();
  EXPECT_EQ(queue.activeJobs(), 0);
}

}  // namespace
}  // namespace orl::jobs
