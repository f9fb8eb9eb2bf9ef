#include "jobs/job_queue.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/task.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace orl::jobs {
namespace {

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

JobQueue::JobQueue(const core::Latch& toolsReady, std::chrono::milliseconds toolsWait)
    : toolsReady_(toolsReady), toolsWait_(toolsWait) {}

JobQueue::~JobQueue() {
  {
    std::lock_guard lock(workersMutex_);
    stopping_ = true;
  }
  {
    // A restore that never came holds nothing up on the way out.
    std::lock_guard lock(mutex_);
    restoring_ = false;
    restored_.notify_all();
  }
  cancelAll();
  std::unique_lock lock(workersMutex_);
  workersChanged_.wait(lock, [&] { return workers_ == 0; });
}

void JobQueue::setRunner(Runner runner) { runner_ = std::move(runner); }

void JobQueue::setHistory(JobHistory& history) { history_ = &history; }

void JobQueue::awaitRestore() {
  std::lock_guard lock(mutex_);
  restoring_ = true;
}

std::unique_lock<std::mutex> JobQueue::lockRestored() const {
  std::unique_lock lock(mutex_);
  restored_.wait(lock, [this] { return !restoring_; });
  return lock;
}

void JobQueue::restore(std::vector<Job> finished, std::int64_t nextId) {
  std::lock_guard lock(mutex_);
  restoring_ = false;
  restored_.notify_all();
  std::vector<JobPtr> restored;
  restored.reserve(finished.size() + list_.size());
  for (Job& j : finished) {
    if (isActive(j.status)) continue;
    nextId_ = std::max(nextId_, j.id + 1);
    restored.push_back(std::make_shared<Job>(std::move(j)));
  }
  restored.insert(restored.end(), list_.begin(), list_.end());
  list_ = std::move(restored);
  nextId_ = std::max(nextId_, nextId);
  ++changes_;
}

Result<void> JobQueue::keepHistory(bool keep) {
  if (!history_) return {};
  {
    auto lock = lockRestored();
    if (keep) {
      history_->noteStarted(finishedLocked());
    } else {
      history_->noteStopped();
    }
  }
  return history_->writeNoted();
}

Result<void> JobQueue::rewriteHistory() {
  if (!history_) return {};
  {
    auto lock = lockRestored();
    history_->noteReplaced(finishedLocked());
  }
  return history_->writeNoted();
}

std::vector<Job> JobQueue::finishedLocked() const {
  std::vector<Job> finished;
  for (const auto& j : list_) {
    if (!isActive(j->status)) finished.push_back(*j);
  }
  return finished;
}

void JobQueue::writeHistory() {
  if (history_ && history_->hasNoted()) (void)history_->writeNoted();
}

JobPtr JobQueue::addJob(Job filled) {
  auto j = std::make_shared<Job>(std::move(filled));
  auto lock = lockRestored();
  j->id = nextId_++;
  j->startedAt = secondsNow();
  j->status.clear();
  changeLocked(*j, [](Job& x) { x.status = status::queued; });
  list_.push_back(j);
  return j;
}

JobPtr JobQueue::submit(Job filled) {
  JobPtr j = addJob(std::move(filled));
  startWorker(j);
  return j;
}

void JobQueue::startWorker(const JobPtr& j) {
  {
    std::lock_guard lock(workersMutex_);
    ++workers_;
  }
  auto finished = [this] {
    std::lock_guard lock(workersMutex_);
    --workers_;
    workersChanged_.notify_all();
  };
  std::string why;
  const bool started = startDetached(
      [this, j, finished] {
        try {
          worker(j);
        } catch (const std::exception& e) {
          stopUnexpectedly(j, e.what());
        } catch (...) {
          stopUnexpectedly(j, "unknown failure");
        }
        finished();
      },
      &why);
  if (!started) {
    finished();
    setJob(j, [&](Job& x) {
      x.status = status::error;
      x.error = "Could not start yt-dlp: " + why;
    });
  }
}

void JobQueue::stopUnexpectedly(const JobPtr& j, const std::string& why) {
  setJob(j, [&](Job& x) {
    if (!isActive(x.status)) return;
    x.status = status::error;
    x.error = "The download stopped unexpectedly: " + why;
  });
}

void JobQueue::worker(const JobPtr& j) {
  auto canceled = [&] {
    std::lock_guard lock(mutex_);
    return j->canceled;
  };
  auto stopping = [&] {
    std::lock_guard lock(workersMutex_);
    return stopping_;
  };
  if (canceled()) return;
  // Wait for the tools in short steps, so a job cancelled meanwhile (or a
  // queue on its way out) does not keep its worker for the whole wait.
  const auto deadline = std::chrono::steady_clock::now() + toolsWait_;
  while (!toolsReady_.isOpen() && std::chrono::steady_clock::now() < deadline) {
    if (canceled() || stopping()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    toolsReady_.waitFor(
        std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100)));
  }
  if (runner_) runner_(*this, j);
}

void JobQueue::setJob(const JobPtr& j, const std::function<void(Job&)>& change) {
  {
    std::lock_guard lock(mutex_);
    changeLocked(*j, change);
  }
  writeHistory();
}

void JobQueue::changeLocked(Job& j, const std::function<void(Job&)>& change) {
  const bool wasActive = isActive(j.status);
  change(j);
  const bool nowActive = isActive(j.status);
  active_ += static_cast<int>(nowActive) - static_cast<int>(wasActive);
  ++changes_;
  if (wasActive && !nowActive) {
    j.endedAt = secondsNow();
    if (history_) history_->noteEnded(j);
  }
}

std::vector<Job> JobQueue::snapshot() const {
  auto lock = lockRestored();
  std::vector<Job> copies;
  copies.reserve(list_.size());
  for (const auto& j : list_) copies.push_back(*j);
  return copies;
}

std::shared_ptr<const std::string> JobQueue::listJSON() {
  auto lock = lockRestored();
  if (listText_ && listWrittenAt_ == changes_) return listText_;
  auto text = std::make_shared<std::string>();
  // About 260 bytes a job; one reservation in the common case.
  text->reserve(list_.size() * 320 + 3);
  text->push_back('[');
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i > 0) text->push_back(',');
    json::appendRecord(*text, *list_[i]);
  }
  text->append("]\n");
  listText_ = std::move(text);
  listWrittenAt_ = changes_;
  return listText_;
}

int JobQueue::activeJobs() const {
  std::lock_guard lock(mutex_);
  return active_;
}

JobPtr JobQueue::findLocked(std::int64_t id) const {
  auto it = std::ranges::find_if(list_, [&](const JobPtr& j) { return j->id == id; });
  return it == list_.end() ? nullptr : *it;
}

void JobQueue::cancelJob(std::int64_t id) {
  std::shared_ptr<platform::Process> process;
  {
    auto lock = lockRestored();
    const JobPtr j = findLocked(id);
    if (!j) return;
    changeLocked(*j, [&](Job& x) {
      x.canceled = true;
      if (x.process && (x.status == status::downloading || x.status == status::processing)) {
        process = x.process;
      } else if (x.status == status::queued) {
        x.status = status::canceled;
        x.stage = stage::canceled;
      }
    });
  }
  writeHistory();
  // Ending a process tree can take a while; never under the jobs mutex.
  if (process) process->killTree();
}

void JobQueue::retryJob(std::int64_t id) {
  JobPtr j;
  {
    auto lock = lockRestored();
    j = findLocked(id);
    if (!j || j->status != status::error) return;
    changeLocked(*j, [](Job& x) {
      x.status = status::queued;
      x.stage.clear();
      x.error.clear();
      x.speed.clear();
      x.eta.clear();
      x.percent = 0;
      x.downloadedBytes = 0;
      x.totalBytes = 0;
      x.canceled = false;
      x.process.reset();
      x.startedAt = secondsNow();
      x.endedAt = 0;
      x.fileBytes = 0;
    });
  }
  startWorker(j);
}

void JobQueue::cancelAll() {
  for (const Job& copy : snapshot()) {
    if (isActive(copy.status)) cancelJob(copy.id);
  }
}

bool JobQueue::waitForWorkers(std::chrono::milliseconds limit) {
  std::unique_lock lock(workersMutex_);
  return workersChanged_.wait_for(lock, limit, [&] { return workers_ == 0; });
}

void JobQueue::removeJob(std::int64_t id) {
  removeWhere([id](const Job& j) { return j.id == id && !isActive(j.status); });
}

void JobQueue::clearFinished() {
  removeWhere([](const Job& j) { return !isActive(j.status); });
}

void JobQueue::removeWhere(const std::function<bool(const Job&)>& leaves) {
  {
    auto lock = lockRestored();
    std::vector<std::int64_t> removed;
    std::erase_if(list_, [&](const JobPtr& j) {
      if (!leaves(*j)) return false;
      removed.push_back(j->id);
      return true;
    });
    if (removed.empty()) return;
    ++changes_;
    shrinkLocked();
    if (history_) history_->noteRemoved(std::move(removed));
  }
  writeHistory();
}

void JobQueue::shrinkLocked() {
  // A list that held thousands of jobs keeps its capacity, its last text and
  // the allocator's free pages until told otherwise.
  if (list_.capacity() > 2 * list_.size() + 64) list_.shrink_to_fit();
  listText_.reset();
  platform::releaseFreeMemory();
}

std::string JobQueue::fileOf(std::int64_t id) const {
  auto lock = lockRestored();
  const JobPtr j = findLocked(id);
  return j ? j->file : std::string();
}

}  // namespace orl::jobs
