#pragma once
// The download jobs of this run. Downloads are not offered yet, so the list
// stays empty; the lifetime rules already ask it how many jobs are active
// and cancel them on the way out.

#include <mutex>

namespace orl::jobs {

class JobQueue {
 public:
  // Jobs queued, downloading or processing.
  int activeJobs() const;
  // Cancels every active job.
  void cancelAll();

 private:
  mutable std::mutex mutex_;
};

}  // namespace orl::jobs
