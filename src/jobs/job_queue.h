#pragma once
// The download jobs of this run: the list, the ids, and creating, starting,
// watching, cancelling and re-queueing jobs. One mutex guards the list and
// every field of every job; it is held only for short work (and while a
// runner starts its yt-dlp, so a cancel never falls between the two).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/latch.h"
#include "jobs/job.h"
#include "jobs/job_history.h"

namespace orl::jobs {

using JobPtr = std::shared_ptr<Job>;

class JobQueue {
 public:
  // Runs one job to its end, recording everything through setJob.
  using Runner = std::function<void(JobQueue&, const JobPtr&)>;

  // Workers wait up to toolsWait for the tools to be ready before running.
  explicit JobQueue(const core::Latch& toolsReady,
                    std::chrono::milliseconds toolsWait = std::chrono::seconds(90));
  // Cancels what still runs and waits for every worker to end.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // What runs the jobs; set once at start-up, before the first submit. A
  // queue without one never runs its jobs: they stay queued.
  void setRunner(Runner runner);
  // Where jobs that end are recorded, and removed ones forgotten.
  void setHistory(JobHistory& history);
  // From now until restore(), every call that reads or changes the list
  // waits (all but activeJobs), so no id is given before the ids of
  // earlier runs are known and no poll sees the list without them.
  void awaitRestore();
  // Puts the finished jobs of earlier runs before this run's, and makes
  // every later id larger than nextId's predecessor.
  void restore(std::vector<Job> finished, std::int64_t nextId);
  // Starts or stops keeping the history: on, the file becomes the
  // finished jobs now listed; off, it is deleted. The file's failure.
  Result<void> keepHistory(bool keep);
  // While the history is kept, writes its file anew with the finished jobs
  // now listed (and nothing else it held).
  Result<void> rewriteHistory();

  // Adds the filled-in job (see addJob) and starts its worker task: unless
  // it was cancelled, wait for the tools, then run it.
  JobPtr submit(Job filled);
  // Gives the filled-in job the next id and status "queued" and appends it,
  // without a worker: for a caller that runs it itself.
  JobPtr addJob(Job filled);

  // Applies one change to the job under the jobs mutex.
  void setJob(const JobPtr& j, const std::function<void(Job&)>& change);
  // Copies of every job, oldest first.
  std::vector<Job> snapshot() const;
  // Every job as the JSON array "/api/jobs" answers, oldest first, with a
  // closing line feed. Written again only after something changed, so
  // polls of an unchanged list share one text.
  std::shared_ptr<const std::string> listJSON();
  // Jobs queued, downloading or processing; counted as statuses change.
  int activeJobs() const;

  // Cancels the job with this id: a queued one at once; a running one by
  // ending its yt-dlp and everything it started (the runner then records
  // the cancel). Unknown ids and finished jobs are left alone.
  void cancelJob(std::int64_t id);
  // Re-queues the job when it failed, and starts a new worker for it.
  void retryJob(std::int64_t id);
  // Cancels every job that is active.
  void cancelAll();
  // Waits up to limit for every worker task to end, as after cancelAll the
  // cancelled runs remove their job files and work folders. True when none
  // is left.
  bool waitForWorkers(std::chrono::milliseconds limit);
  // Drops the job from the list unless it is active.
  void removeJob(std::int64_t id);
  // Drops every job that is not active.
  void clearFinished();
  // The finished file of the job with this id; empty when there is none.
  std::string fileOf(std::int64_t id) const;

 private:
  // mutex_, held once no restore is awaited.
  std::unique_lock<std::mutex> lockRestored() const;
  JobPtr findLocked(std::int64_t id) const;
  // Applies a change to one job and keeps the active count and the change
  // counter right; a job that ends gets its end time and is noted in the
  // history. Under mutex_.
  void changeLocked(Job& j, const std::function<void(Job&)>& change);
  // Copies of the jobs that are not active, in list order. Under mutex_.
  std::vector<Job> finishedLocked() const;
  // Writes what the history noted; after mutex_ is released.
  void writeHistory();
  // Drops the jobs for which leaves is true, from the list and the history.
  void removeWhere(const std::function<bool(const Job&)>& leaves);
  // After jobs left the list: gives their memory back.
  void shrinkLocked();
  void startWorker(const JobPtr& j);
  void worker(const JobPtr& j);
  // Records a failure that escaped the runner, unless the job already ended.
  void stopUnexpectedly(const JobPtr& j, const std::string& why);

  const core::Latch& toolsReady_;
  const std::chrono::milliseconds toolsWait_;
  Runner runner_;
  JobHistory* history_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable restored_;
  bool restoring_ = false;
  std::vector<JobPtr> list_;
  std::int64_t nextId_ = 1;
  int active_ = 0;
  std::uint64_t changes_ = 0;  // counts every change of the list or a job
  std::uint64_t listWrittenAt_ = ~std::uint64_t{0};
  std::shared_ptr<const std::string> listText_;

  // Worker tasks still running, so the queue can outlive none of them.
  std::mutex workersMutex_;
  std::condition_variable workersChanged_;
  int workers_ = 0;
  bool stopping_ = false;
};

}  // namespace orl::jobs
