#pragma once
// The local time zone, for stamps a person reads.

#include <chrono>

namespace orl::platform {

// How far local time is ahead of UTC at that moment (negative west of
// Greenwich), daylight saving included; zero when it cannot be told.
std::chrono::seconds utcOffsetAt(std::chrono::system_clock::time_point when);

}  // namespace orl::platform
