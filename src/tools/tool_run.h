#pragma once
// Running a background tool to its end while its standard output and error
// are kept in bounded buffers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/bounded_buffer.h"

namespace orl::tools {

struct ToolRun {
  bool started = false;
  bool timedOut = false;  // the limit passed and the process was ended
  int exitCode = -1;
  BoundedBuffer output;
  BoundedBuffer error;
};

// Starts program hidden with the environment given, reads both streams to
// their end (the error stream on a thread of its own, so neither pipe can
// fill up and stall the child) and waits for it. When a limit is given and
// passes before both streams have ended and the process has, the process
// and everything it started are ended forcibly.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, std::size_t outputMax,
                std::size_t errorMax, std::optional<std::chrono::milliseconds> limit = {});

}  // namespace orl::tools
