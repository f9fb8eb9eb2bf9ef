#include "core/activity_clock.h"

namespace orl::core {

void ActivityClock::touch() {
  std::lock_guard lock(mutex_);
  last_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration ActivityClock::sinceLast() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() - last_;
}

}  // namespace orl::core
