#include "bench_support.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <thread>

#include "loopback_http.h"

namespace orl::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;

// One ping on a new connection; true when it answers the product id. The
// client closes first so that the server's port is not left in TIME_WAIT.
bool pingAnswers() {
  auto connection = Connection::open(kPort, 2s);
  if (!connection) return false;
  auto answer = connection->exchange(getRequest("/api/ping", kPort));
  return answer && answer->status == 200 && answer->body == kProductId;
}

extern "C" void onSignal(int signal) {
  killCurrentServerGroup();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Result<void> waitForFreePort() {
  auto deadline = Clock::now() + 10s;
  while (portOpen(kPort)) {
    if (Clock::now() > deadline) {
      return fail("port " + std::to_string(kPort) + " is still in use by another program");
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

Result<Clock::duration> waitForPing(ServerProcess& server) {
  auto deadline = server.startedAt() + kStartLimit;
  for (;;) {
    if (pingAnswers()) return Clock::now() - server.startedAt();
    if (auto how = server.endedHow(); !how.empty()) {
      return fail("orlinde ended before answering GET /api/ping: " + how);
    }
    if (Clock::now() > deadline) {
      return fail("orlinde did not answer GET /api/ping on port " + std::to_string(kPort) +
                  " within 20 s");
    }
    std::this_thread::sleep_for(100us);
  }
}

Result<ServerProcess> startAndWait(const std::string& binary, const ServerSetup& setup) {
  if (auto free = waitForFreePort(); !free) return std::unexpected(free.error());
  auto server = ServerProcess::start(binary, setup);
  if (!server) return server;
  if (auto up = waitForPing(*server); !up) return std::unexpected(up.error());
  return server;
}

Result<std::string> readToken() {
  auto connection = Connection::open(kPort);
  if (!connection) return std::unexpected(connection.error());
  auto page = connection->exchange(getRequest("/", kPort));
  if (!page) return std::unexpected(page.error());
  if (page->status != 200) return fail("GET / answered " + std::to_string(page->status));
  // The page holds the token as a quoted script string.
  static const std::regex quoted(R"(["']([0-9a-f]{64})["'])");
  std::smatch match;
  if (!std::regex_search(page->body, match, quoted)) {
    return fail("no capability token found in the page");
  }
  return match[1].str();
}

void killServerOnSignals() {
  ::signal(SIGINT, onSignal);
  ::signal(SIGTERM, onSignal);
}

}  // namespace orl::bench
