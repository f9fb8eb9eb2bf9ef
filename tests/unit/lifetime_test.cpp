#include "app/lifetime.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orl::app {
namespace {

using namespace std::chrono_literals;

// Short durations with the shipped proportions.
const LifetimeTimings kFast{.windowGrace = 200ms,
                            .idleLimit = 300ms,
                            .idlePoll = 20ms,
                            .busyPoll = 10ms,
                            .cancelSettle = 5ms};

// Hooks over plain variables; exit records the code and returns.
struct World {
  std::atomic<bool> busy{false};
  std::atomic<int> active{0};
  std::atomic<int> cancels{0};
  std::atomic<int> exitCode{-1};
  std::atomic<int> busyChecks{0};  // how often the rules asked
  std::atomic<int> activeChecks{0};
  std::atomic<std::chrono::steady_clock::rep> lastActivity{
      std::chrono::steady_clock::now().time_since_epoch().count()};
  std::chrono::milliseconds windowLife{0};

  void touch() { lastActivity = std::chrono::steady_clock::now().time_since_epoch().count(); }

  LifetimeHooks hooks() {
    return {
        .waitForWindowExit = [this] { std::this_thread::sleep_for(windowLife); },
        .busy =
            [this] {
              ++busyChecks;
              return busy.load();
            },
        .sinceActivity =
            [this] {
              return std::chrono::steady_clock::now() -
                     std::chrono::steady_clock::time_point(
                         std::chrono::steady_clock::duration(lastActivity.load()));
            },
        .activeJobs =
            [this] {
              ++activeChecks;
              return active.load();
            },
        .cancelAll = [this] { ++cancels; },
        .exit = [this](int code) { exitCode = code; },
    };
  }
};

TEST(WindowRule, LongLivedWindowCancelsJobsAndExits) {
  World w;
  w.windowLife = 300ms;
  windowRule(w.hooks(), kFast, std::chrono::steady_clock::now());
  EXPECT_EQ(w.cancels, 1);
  EXPECT_EQ(w.exitCode, 0);
}

TEST(WindowRule, WindowClosedWithinGraceFallsThroughToIdle) {
  World w;
  w.windowLife = 10ms;
  // Started "now", so the grace time certainly has not passed when the window closes.
  windowRule(w.hooks(), {.windowGrace = 60s}, std::chrono::steady_clock::now());
  EXPECT_EQ(w.cancels, 0);
  EXPECT_EQ(w.exitCode, -1);
}

TEST(WindowRule, WaitsWhileBusyAndCountsTheWait) {
  World w;
  w.windowLife = 10ms;
  w.busy = true;
  const auto start = std::chrono::steady_clock::now();
  // Setup ends once the rule has waited on it past the grace time.
  std::thread finishSetup([&] {
    EXPECT_TRUE(test::waitFor([&] {
      return w.busyChecks >= 2 && std::chrono::steady_clock::now() - start > kFast.windowGrace;
    }));
    w.busy = false;
  });
  windowRule(w.hooks(), kFast, start);
  finishSetup.join();
  // The window closed early, but the busy wait took the time past the grace.
  EXPECT_GT(std::chrono::steady_clock::now() - start, kFast.windowGrace);
  EXPECT_EQ(w.exitCode, 0);
  EXPECT_EQ(w.cancels, 1);
}

TEST(IdleRule, ExitsOnlyWhenIdleAndNoJobIsActive) {
  World w;
  w.active = 1;
  std::thread rule([&] { idleRule(w.hooks(), kFast); });
  // Jobs keep it alive: the rule found it idle twice and looked at the jobs.
  EXPECT_TRUE(test::waitFor([&] { return w.activeChecks >= 2; }));
  EXPECT_EQ(w.exitCode, -1);
  w.active = 0;
  w.touch();
  rule.join();
  EXPECT_EQ(w.exitCode, 0);
  EXPECT_GE(std::chrono::steady_clock::now() -
                std::chrono::steady_clock::time_point(
                    std::chrono::steady_clock::duration(w.lastActivity.load())),
            kFast.idleLimit);
}

TEST(IdleRule, BusyPostponesTheExit) {
  World w;
  w.busy = true;
  w.lastActivity = 0;  // long ago
  std::thread rule([&] { idleRule(w.hooks(), kFast); });
  EXPECT_TRUE(test::waitFor([&] { return w.busyChecks >= 3; }));
  EXPECT_EQ(w.exitCode, -1);
  w.busy = false;
  rule.join();
  EXPECT_EQ(w.exitCode, 0);
}

}  // namespace
}  // namespace orl::app
