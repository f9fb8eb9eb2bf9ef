/*
 * Runs a child process to its end with the work split over threads: the caller reads output, a
 * helper reads errors, and an optional watchdog kills the tree at the limit. The helpers use
 * runTool's locals by reference, so each one started is joined before it returns.
 */
#include "tools/tool_run.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "common/task.h"
#include "platform/process.h"

namespace orl::tools {

void readToEnd(platform::Process& child, Stream stream,
               const std::function<void(std::string_view chunk)>& take) {
  char chunk[16384];
  while (true) {
    auto n = stream == Stream::output ? child.readOutput(std::span<char>(chunk))
                                      : child.readError(std::span<char>(chunk));
    if (!n || *n == 0) return;
    take(std::string_view(chunk, *n));
  }
}

void drainInto(BoundedBuffer& sink, platform::Process& child, Stream stream) {
  readToEnd(child, stream, [&](std::string_view chunk) {
    sink.write(std::span<const char>(chunk.data(), chunk.size()));
  });
}

std::string exitDescription(int code) {
  // The unsigned view makes negative codes large: -1 becomes 0xffffffff and is shown in hex, while
  // 65535 stays decimal.
  const auto value = static_cast<std::uint32_t>(code);
  if (value < 65536) return "exit status " + std::to_string(code);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t v = value; v != 0; v >>= 4) hex.insert(hex.begin(), kDigits[v & 0xf]);
  return "exit status 0x" + hex;
}

ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, std::size_t outputMax,
                std::size_t errorMax, std::optional<std::chrono::milliseconds> limit) {
  ToolRun run{.output = BoundedBuffer(outputMax), .error = BoundedBuffer(errorMax)};
  platform::StartOptions options;
  options.hidden = true;
  options.endsWithProgram = true;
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
  std::optional<std::thread> watchdog;
  std::string why;
  if (limit) {
    watchdog = startJoinable(
        [&] {
          std::unique_lock lock(mutex);
          // The predicate is tested before sleeping too, so a done that was set early is not
          // missed. False means the limit passed with done still unset.
          if (!finished.wait_for(lock, *limit, [&] { return done; })) {
            run.timedOut = true;
            // The whole tree: a process the tool started (or left behind
            // when it ended) holds its output open as long as it lives.
            child->killTree();
          }
        },
        &why);
  }
  // When a limit was asked for but its watchdog did not start, no reading begins, since nothing
  // could then end a tool that hangs.
  auto errors = (!limit || watchdog)
                    ? startJoinable([&] { drainInto(run.error, *child, Stream::error); }, &why)
                    : std::nullopt;
  if (!errors) {
    // Without its helpers the run cannot be watched: end it and say why.
    child->killTree();
    const std::string text = "could not watch the tool: " + why;
    run.error.write(std::span<const char>(text.data(), text.size()));
  } else {
    drainInto(run.output, *child, Stream::output);
    errors->join();
  }
  // Waiting comes before done is set, so the limit also covers a process that has closed its
  // streams but keeps running.
  run.exitCode = child->wait();
  if (watchdog) {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    // After this join timedOut can no longer change, so run can be returned.
    watchdog->join();
  }
  return run;
}

}  // namespace orl::tools
