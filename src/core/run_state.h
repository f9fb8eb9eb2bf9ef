#pragma once
// Everything that exists once per process: the capability token, the paths,
// the server address, the rendered page and the run-state flags.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/activity_clock.h"
#include "core/latch.h"
#include "core/paths.h"

namespace orl::core {

struct RunState {
  std::string token;
  Paths paths;
  std::uint16_t port = 0;
  std::string serverHost;    // "127.0.0.1:<port>"
  std::string serverOrigin;  // "http://127.0.0.1:<port>"
  std::string renderedPage;
  // Whether the page and the legal pages offer the support form; decided
  // once at start.
  bool supportFormValid = false;

  std::atomic<bool> agreementAccepted{false};
  std::atomic<bool> uninstalling{false};
  std::atomic<bool> updating{false};
  ActivityClock activity;
  Latch toolsReady;
  // Process id of the browser window, 0 when none was started.
  std::atomic<std::int64_t> windowPid{0};

  void setAddress(std::uint16_t boundPort);
};

}  // namespace orl::core
