#pragma once
// The lock around the installed tools: probes and downloads share it, setup
// and the yt-dlp update take it alone. A writer that waits is served before
// readers that arrive after it, so a steady stream of downloads cannot keep
// an update out for ever (std::shared_mutex promises no such order).

#include <condition_variable>
#include <mutex>

namespace orl::tools {

class ToolLock {
 public:
  // Shared use: many at once, none while a writer holds or waits.
  void lock_shared();
  void unlock_shared();
  // Sole use.
  void lock();
  void unlock();

  // For tests: how many wait.
  int waitingReaders() const;
  int waitingWriters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  bool writing_ = false;
  int waitingReaders_ = 0;
  int waitingWriters_ = 0;
};

}  // namespace orl::tools
