#pragma once
// Moments written for people and files: RFC 3339 with whole seconds.

#include <chrono>
#include <string>

namespace orl {

// "2026-12-16T13:05:09Z" in UTC; with an offset, the local time it gives
// and the offset ("2026-12-16T14:05:09+01:00"). Fractions of a second are
// dropped.
std::string rfc3339(std::chrono::system_clock::time_point when,
                    std::chrono::seconds utcOffset = std::chrono::seconds(0));

}  // namespace orl
