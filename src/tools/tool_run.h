#pragma once
// Running a background tool to its end while its standard output and error
// are kept in bounded buffers, reading a child's streams to their end, and
// the words for how a run ended.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bounded_buffer.h"

namespace orl::platform {
class Process;
}

namespace orl::tools {

enum class Stream { output, error };

// Reads one captured stream of child to its end (or to a failed read),
// handing each chunk to take as it arrives. A child must be read to the end
// so that it never blocks on a full pipe.
void readToEnd(platform::Process& child, Stream stream,
               const std::function<void(std::string_view chunk)>& take);

// readToEnd into sink, which keeps what fits.
void drainInto(BoundedBuffer& sink, platform::Process& child, Stream stream);

// "exit status N", or "exit status 0x..." for codes of 65536 and above
// (Windows status codes such as 0xc0000005).
std::string exitDescription(int code);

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
