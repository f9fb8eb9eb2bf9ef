#pragma once
// Pieces every benchmark of the binary shares: figures from samples, and the
// servers measured (orlinde on the fixed port, the minimal server on another)
// started on sandboxes of their own through the test support.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "common/result.h"
#include "support/orlinde_instance.h"
#include "support/test_support.h"

namespace orl::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kPort = kFixedPort;

double microseconds(Clock::duration d);
double milliseconds(Clock::duration d);

// The value at the given fraction (0.5 for the median) by the nearest-rank rule.
double percentile(std::vector<double> values, double fraction);
inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

class Server {
 public:
  // Readies the sandbox before the program starts.
  using Prepare = std::function<Result<void>(const test::Sandbox&)>;

  // Orlinde without a window, once the fixed port is free, with extra
  // NAME=value entries in its environment; back once it answers its ping.
  static Result<std::unique_ptr<Server>> startOrlinde(
      const std::string& binary, const std::vector<std::string>& environment = {},
      const Prepare& prepare = {});
  // The minimal server on port, replaying answers given as target=file.
  static Result<std::unique_ptr<Server>> startMinimal(const std::string& binary, std::uint16_t port,
                                                      const std::vector<std::string>& answers);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Ends the process and its group, then whatever its jobs started.
  ~Server();

  std::uint16_t port() const { return port_; }
  const test::Sandbox& sandbox() const { return sandbox_; }
  const test::OrlindeInstance& process() const { return *process_; }
  // The environment the program was started with.
  const std::vector<std::string>& environment() const { return environment_; }
  // From exec to the first answered ping.
  Clock::duration startup() const { return startup_; }

 private:
  explicit Server(std::uint16_t port) : port_(port) {}
  static Result<std::unique_ptr<Server>> start(const std::string& binary, std::uint16_t port,
                                               std::vector<std::string> args,
                                               std::vector<std::string> environment,
                                               const Prepare& prepare);

  std::uint16_t port_;
  std::vector<std::string> environment_;
  test::Sandbox sandbox_;
  std::unique_ptr<test::OrlindeInstance> process_;
  Clock::duration startup_{};
};

// The capability token from the page the server at port shows at "/".
Result<std::string> readToken(std::uint16_t port = kPort);

// A loopback port nothing listens on right now.
Result<std::uint16_t> freePort();

// Ends the running servers' process groups on SIGINT and SIGTERM, then dies
// of the signal.
void killServersOnSignals();

}  // namespace orl::bench
