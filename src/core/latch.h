#pragma once
// A one-shot latch: opened at most once, waiting on an open latch returns at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orl::core {

class Latch {
 public:
  void open();
  bool isOpen() const;
  // True when the latch opened within the limit.
  bool waitFor(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace orl::core
