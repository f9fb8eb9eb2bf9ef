#pragma once
// Checks that a downloaded or unpacked file is an executable for this
// machine before it may replace a tool: a Windows x64 PE image, or on
// Linux an ELF x86-64 image. They read only the file's headers.

#include <string>

#include "common/result.h"

namespace orl::setup {

// The Windows x64 check: "MZ", a PE header offset inside the file, and a
// PE signature for machine AMD64.
Result<void> validatePE(const std::string& path);

// The Linux x86-64 check, worded like validatePE's three refusals.
Result<void> validateELF(const std::string& path);

// Whether error is one of the checks' refusals of the file's content (not a
// failure to read it).
bool refusedAsNoExecutable(const Error& error);

// The check for the tools this build runs: validatePE on Windows,
// validateELF elsewhere.
Result<void> validateNativeExecutable(const std::string& path);

}  // namespace orl::setup
