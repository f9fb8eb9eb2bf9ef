#pragma once
// The last moment the page showed it is alive; read by the idle rule.

#include <chrono>
#include <mutex>

namespace orl::core {

class ActivityClock {
 public:
  ActivityClock() : last_(std::chrono::steady_clock::now()) {}
  void touch();
  std::chrono::steady_clock::duration sinceLast() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace orl::core
