#include "platform/process.h"

#include "platform/process_backend.h"

// Ownership of a started child; each backend says what releasing it means.

namespace orl::platform {

Process adoptChild(const StartedChild& child) {
  Process process;
  process.pid_ = child.pid;
  process.handle_ = child.handle;
  process.guarded_ = child.guarded;
  process.groupLeader_ = child.groupLeader;
  process.outputPipe_ = child.outputPipe;
  process.errorPipe_ = child.errorPipe;
  return process;
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      handle_(other.handle_),
      exited_(other.exited_),
      guarded_(other.guarded_),
      groupLeader_(other.groupLeader_),
      exitCode_(other.exitCode_),
      outputPipe_(other.outputPipe_),
      errorPipe_(other.errorPipe_) {
  other.pid_ = 0;
  other.handle_ = nullptr;
  other.outputPipe_ = other.errorPipe_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    closePipes();
    pid_ = other.pid_;
    handle_ = other.handle_;
    exited_ = other.exited_;
    guarded_ = other.guarded_;
    groupLeader_ = other.groupLeader_;
    exitCode_ = other.exitCode_;
    outputPipe_ = other.outputPipe_;
    errorPipe_ = other.errorPipe_;
    other.pid_ = 0;
    other.handle_ = nullptr;
    other.outputPipe_ = other.errorPipe_ = -1;
  }
  return *this;
}

Process::~Process() {
  release();
  closePipes();
}

void Process::closePipes() {
  for (auto* pipe : {&outputPipe_, &errorPipe_}) {
    if (*pipe != -1) closePipe(*pipe);
    *pipe = -1;
  }
}

Result<std::size_t> Process::readOutput(std::span<char> into) {
  if (outputPipe_ == -1) return fail("standard output was not captured");
  return readPipe(outputPipe_, into);
}

Result<std::size_t> Process::readError(std::span<char> into) {
  if (errorPipe_ == -1) return fail("standard error was not captured");
  return readPipe(errorPipe_, into);
}

}  // namespace orl::platform
