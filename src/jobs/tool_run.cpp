/*
 * Runs a program and collects its exit code and both output streams. The calling thread drains
 * standard output while a second thread drains standard error; with a limit, a watchdog thread
 * waits alongside them until the exit code is in.
 */
#include "jobs/tool_run.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace orl::jobs {
namespace {

template <class Read>
void drainInto(boundedBuffer& sink, Read read) {
  char chunk[16384];
  while (true) {
    auto n = read(std::span<char>(chunk));
    if (!n || *n == 0) return;
    sink.write(std::span<const char>(chunk, *n));
  }
}

}  // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, std::size_t outputMax,
                std::size_t errorMax, std::optional<std::chrono::milliseconds> limit) {
  ToolRun run{.output = boundedBuffer(outputMax), .error = boundedBuffer(errorMax)};
  platform::StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  options.captureError = true;
  options.environment = environment;
  auto child = platform::startProcess(program, args, options);
  if (!child) return run;
  run.started = true;

  // The watchdog ends the process when the limit passes before its streams end.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog;
  if (limit) {
    watchdog = std::thread([&, pid = child->pid()] {
      std::unique_lock lock(mutex);
      // The predicate makes a finish signalled before this wait begins count, and ignores spurious
      // wakeups.
      if (!finished.wait_for(lock, *limit, [&] { return done; })) {
        run.timedOut = true;
        platform::killProcess(pid);
      }
    });
  }
  // Drained concurrently: a child blocked on a full error pipe might never close its output, and
  // reading them in turn would hang.
  std::thread errors([&] { drainInto(run.error, [&](auto s) { return child->readError(s); }); });
  drainInto(run.output, [&](auto s) { return child->readOutput(s); });
  errors.join();
  run.exitCode = child->wait();
  if (watchdog.joinable()) {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    // Joined before returning, since the watchdog writes run.timedOut and uses this function's
    // locals.
    watchdog.join();
  }
  return run;
}

}  // namespace orl::jobs
