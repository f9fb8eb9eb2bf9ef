#include "app/lifetime.h"

#include <thread>

namespace orl::app {

void windowRule(const LifetimeHooks& hooks, const LifetimeTimings& timings,
                std::chrono::steady_clock::time_point windowStarted) {
  hooks.waitForWindowExit();
  while (hooks.busy()) std::this_thread::sleep_for(timings.busyPoll);
  if (std::chrono::steady_clock::now() - windowStarted > timings.windowGrace) {
    hooks.cancelAll();
    std::this_thread::sleep_for(timings.cancelSettle);
    hooks.exit(0);
  }
}

void idleRule(const LifetimeHooks& hooks, const LifetimeTimings& timings) {
  while (true) {
    std::this_thread::sleep_for(timings.idlePoll);
    if (hooks.busy()) continue;
    if (hooks.sinceActivity() > timings.idleLimit && hooks.activeJobs() == 0) {
      hooks.exit(0);
      return;
    }
  }
}

}  // namespace orl::app
