#pragma once
// Pieces every benchmark of the binary shares: figures from samples, and
// starting a server on the fixed port and waiting until it answers.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/result.h"
#include "server_process.h"

namespace orl::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kPort = kFixedPort;

double microseconds(Clock::duration d);
double milliseconds(Clock::duration d);

// The value at the given fraction (0.5 for the median) by the nearest-rank rule.
double percentile(std::vector<double> values, double fraction);

// Waits until nothing listens on the port any more (the previous server is gone).
Result<void> waitForFreePort();

// Polls in a tight loop until the server answers its ping; returns the time
// from exec to the answer.
Result<Clock::duration> waitForPing(ServerProcess& server);

// Starts the binary once the port is free and waits for its first ping.
Result<ServerProcess> startAndWait(const std::string& binary, const ServerSetup& setup = {});

// The capability token from the page the server shows at "/".
Result<std::string> readToken();

// Ends the current server's process group on SIGINT and SIGTERM, then dies
// of the signal.
void killServerOnSignals();

}  // namespace orl::bench
