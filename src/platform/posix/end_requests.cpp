// The end signals are taken by one thread with sigwait; no signal handler
// does anything, so the shutdown may use locks, threads and processes.

#include "platform/end_requests.h"

#include <signal.h>

#include "common/task.h"

namespace orl::platform {
namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void holdEndRequests() {
  const sigset_t set = endSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<void> watchEndRequests(std::function<void()> onEnd) {
  std::string why;
  const bool started = startDetached(
      [onEnd = std::move(onEnd)] {
        const sigset_t set = endSignals();
        int sig = 0;
        while (::sigwait(&set, &sig) != 0) {
        }
        // Signals after this one stay blocked and pending: the shutdown
        // under way is never interrupted, and it ends the process.
        onEnd();
      },
      &why);
  if (!started) return fail("watch for end requests: " + why);
  return {};
}

}  // namespace orl::platform
