#pragma once
// When the process ends: the window rule and the idle rule.

#include <chrono>
#include <functional>

namespace orl::app {

struct LifetimeTimings {
  std::chrono::milliseconds windowGrace{5000};  // a window closed sooner keeps the server up
  std::chrono::milliseconds idleLimit{120000};  // no activity this long ends the process
  std::chrono::milliseconds idlePoll{5000};     // how often the idle rule looks
  std::chrono::milliseconds busyPoll{1000};     // how often a closed window re-tests busy
  std::chrono::milliseconds cancelSettle{300};  // time given to cancelled jobs before exit
  std::chrono::milliseconds cancelLimit{3000};  // longest wait for cancelled runs to clean up
};

// What the rules look at and act on; the shipped program wires these to the
// run state, the job queue and the process exit.
struct LifetimeHooks {
  std::function<void()> waitForWindowExit;  // blocks until the window process ends
  std::function<bool()> busy;               // an uninstall or setup is running
  std::function<std::chrono::steady_clock::duration()> sinceActivity;
  std::function<int()> activeJobs;
  std::function<void()> cancelAll;
  std::function<void(int)> exit;  // ends the process; in tests it may return
};

// Waits for the window, then ends the process with code 0 when it lived
// longer than the grace time. Returns when the idle rule should take over.
// windowStarted is the moment noted just before the window was opened.
void windowRule(const LifetimeHooks& hooks, const LifetimeTimings& timings,
                std::chrono::steady_clock::time_point windowStarted);

// Ends the process with code 0 once nothing happened for the idle limit and
// no job is active. Returns only when hooks.exit returns.
void idleRule(const LifetimeHooks& hooks, const LifetimeTimings& timings);

}  // namespace orl::app
