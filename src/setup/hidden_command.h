#pragma once
// Running a system command (PowerShell, reg.exe, ie4uinit,
// update-desktop-database) hidden and waiting for it without a time limit.

#include <string>
#include <vector>

#include "common/result.h"

namespace orl::setup {

struct HiddenCommandRun {
  // The exit code, or why the command could not be started.
  Result<int> exitCode = 0;
  // Standard output and error as they were written, at most 64 KiB.
  std::string output;
};

HiddenCommandRun runHiddenCommand(const std::string& program, const std::vector<std::string>& args);

// How the run went wrong: its exit status (tools::exitDescription) when it
// ended, else the reason it did not start.
std::string runErrorText(const HiddenCommandRun& run);

}  // namespace orl::setup
