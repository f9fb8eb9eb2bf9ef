#include "jobs/tool_run.h"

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
                std::size_t errorMax) {
  ToolRun run{.output = boundedBuffer(outputMax), .error = boundedBuffer(errorMax)};
  platform::StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  options.captureError = true;
  options.environment = environment;
  auto child = platform::startProcess(program, args, options);
  if (!child) return run;
  run.started = true;
  std::thread errors([&] { drainInto(run.error, [&](auto s) { return child->readError(s); }); });
  drainInto(run.output, [&](auto s) { return child->readOutput(s); });
  errors.join();
  run.exitCode = child->wait();
  return run;
}

}  // namespace orl::jobs
