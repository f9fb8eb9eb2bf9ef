#include "platform/process.h"

// Ownership of a started child; each backend says what releasing it means.

namespace orl::platform {

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), reaped_(other.reaped_), exitCode_(other.exitCode_) {
  other.pid_ = 0;
  other.handle_ = nullptr;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    handle_ = other.handle_;
    reaped_ = other.reaped_;
    exitCode_ = other.exitCode_;
    other.pid_ = 0;
    other.handle_ = nullptr;
  }
  return *this;
}

Process::~Process() { release(); }

}  // namespace orl::platform
