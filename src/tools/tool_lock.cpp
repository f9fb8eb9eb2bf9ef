/*
 * Tracks holders and waiters in counters under a mutex that is not kept while the lock is held.
 * Each release wakes all waiters, and each rechecks its own condition.
 */
#include "tools/tool_lock.h"

namespace orl::tools {

void ToolLock::lock_shared() {
  std::unique_lock lock(mutex_);
  ++waitingReaders_;
  // Readers already inside finish normally; only new ones stop here for a waiting writer.
  changed_.wait(lock, [this] { return !writing_ && waitingWriters_ == 0; });
  --waitingReaders_;
  ++readers_;
}

void ToolLock::unlock_shared() {
  {
    std::lock_guard lock(mutex_);
    --readers_;
  }
  changed_.notify_all();
}

void ToolLock::lock() {
  std::unique_lock lock(mutex_);
  ++waitingWriters_;
  changed_.wait(lock, [this] { return !writing_ && readers_ == 0; });
  --waitingWriters_;
  writing_ = true;
}

void ToolLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
  }
  changed_.notify_all();
}

int ToolLock::waitingReaders() const {
  std::lock_guard lock(mutex_);
  return waitingReaders_;
}

int ToolLock::waitingWriters() const {
  std::lock_guard lock(mutex_);
  return waitingWriters_;
}

}  // namespace orl::tools
