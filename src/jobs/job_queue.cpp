#include "jobs/job_queue.h"

namespace orl::jobs {

int JobQueue::activeJobs() const {
  std::lock_guard lock(mutex_);
  return 0;
}

void JobQueue::cancelAll() { std::lock_guard lock(mutex_); }

}  // namespace orl::jobs
