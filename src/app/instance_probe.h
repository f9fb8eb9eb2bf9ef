#pragma once
// Finding an instance of the program that already owns the fixed port.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orl::app {

// True when a program on 127.0.0.1:port answers GET /api/ping with exactly
// the expected id (surrounding white space ignored, only the first 64 bytes
// looked at) within the limit. Every failure answers false.
bool probeExisting(std::uint16_t port, std::string_view expectedId,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(1200));

}  // namespace orl::app
