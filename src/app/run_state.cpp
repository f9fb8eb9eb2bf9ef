#include "app/run_state.h"

namespace orl::app {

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

void ActivityClock::touch() {
  std::lock_guard lock(mutex_);
  last_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration ActivityClock::sinceLast() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() - last_;
}

void RunState::setAddress(std::uint16_t boundPort) {
  port = boundPort;
  serverHost = "127.0.0.1:" + std::to_string(boundPort);
  serverOrigin = "http://" + serverHost;
}

}  // namespace orl::app
