#include "setup/hidden_command.h"

#include "platform/process.h"
#include "tools/bounded_buffer.h"
#include "tools/tool_run.h"

namespace orl::setup {

HiddenCommandRun runHiddenCommand(const std::string& program,
                                  const std::vector<std::string>& args) {
  platform::StartOptions options;
  options.hidden = true;
  options.endsWithProgram = true;
  options.captureOutput = true;
  options.mergeError = true;
  auto child = platform::startProcess(program, args, options);
  if (!child) return {.exitCode = std::unexpected(child.error()), .output = {}};
  // Read to the end so a chatty command never blocks on a full pipe.
  tools::BoundedBuffer output(64 * 1024);
  tools::drainInto(output, *child, tools::Stream::output);
  return {.exitCode = child->wait(), .output = output.text()};
}

std::string runErrorText(const HiddenCommandRun& run) {
  if (!run.exitCode) return run.exitCode.error().message;
  return tools::exitDescription(*run.exitCode);
}

}  // namespace orl::setup
