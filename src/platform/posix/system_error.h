#pragma once
// Turning errno values into the program's error sentences.

#include <cerrno>
#include <cstring>
#include <string>

#include "common/result.h"
#include "common/text.h"

namespace orl::platform::posix {

// The system's reason for err, starting in lower case ("file exists").
inline std::string errnoReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = asciiLower(reason[0]);
  return reason;
}

// "<operation> <path>: <reason>", for example
// "open /tmp/x: no such file or directory".
inline std::string errnoSentence(const std::string& operation, const std::string& path, int err) {
  return operation + (path.empty() ? "" : " " + path) + ": " + errnoReason(err);
}

inline std::unexpected<Error> failErrno(const std::string& operation, const std::string& path,
                                        int err = errno) {
  return fail(errnoSentence(operation, path, err));
}

// A path holding NUL cannot reach the kernel intact.
inline bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace orl::platform::posix
