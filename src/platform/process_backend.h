#pragma once
// What the process backends share with the portable part of Process and
// nobody else: how a started child becomes a Process, and the capture
// pipes' reads. Only platform's own sources include it.

#include <cstdint>
#include <span>

#include "common/result.h"
#include "platform/process.h"

namespace orl::platform {

// A child as a backend started it.
struct StartedChild {
  std::int64_t pid = 0;
  void* handle = nullptr;  // Windows process handle
  // Read ends of the capture pipes, -1 for a stream not captured.
  std::intptr_t outputPipe = -1;
  std::intptr_t errorPipe = -1;
  // POSIX only: the guard process watches this child's group, so reaping
  // it tells the guard to let the group go.
  bool guarded = false;
  // POSIX only: the child leads a process group of its own.
  bool groupLeader = false;
};

// The Process that owns child's handle and pipes from now on.
Process adoptChild(const StartedChild& child);

// Reading from and closing a capture pipe's read end.
Result<std::size_t> readPipe(std::intptr_t pipe, std::span<char> into);
void closePipe(std::intptr_t pipe);

}  // namespace orl::platform
