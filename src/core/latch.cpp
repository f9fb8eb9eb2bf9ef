#include "core/latch.h"

namespace orl::core {

void Latch::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Latch::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool Latch::waitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

}  // namespace orl::core
