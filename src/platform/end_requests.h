#pragma once
// Requests from outside to end the program: SIGTERM, SIGINT (Ctrl+C in
// its terminal) and SIGHUP on POSIX; console close, Ctrl+C, logoff and
// shutdown on Windows, where a program without a console learns of the
// last two only through a top-level window.

#include <functional>

#include "common/result.h"

namespace orl::platform {

// POSIX: blocks those signals in the calling thread. Threads started later
// inherit the block, so only the watcher ever takes them; call it at the
// start of main, before any thread exists. Does nothing on Windows.
void holdEndRequests();

// Calls onEnd on a thread of its own when the program is asked to end.
// onEnd must end the process; later requests wait for it (a second Ctrl+C
// does not cut a shutdown in half). Fails when the watcher cannot start.
Result<void> watchEndRequests(std::function<void()> onEnd);

}  // namespace orl::platform
