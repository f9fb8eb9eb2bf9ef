/*
 * Turns timing samples into figures and runs the measured servers as child processes, each in a
 * sandbox of its own. Both public starters end in start(), which readies the sandbox, launches the
 * program, records its pid and polls /api/ping until it answers, the program ends or the limit
 * passes. The pids sit in a fixed table of atomics shared with the signal handler, and the
 * destructor takes them out again. The handler runs only once killServersOnSignals() has installed
 * it, so that call belongs before the first start.
 */
#include "bench_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include <signal.h>

#include <boost/asio.hpp>

namespace orl::bench {
namespace {

using namespace std::chrono_literals;

// The timeout message in start() spells this limit out as text, so change both together.
constexpr auto kStartLimit = 20s;
// Fine enough to tell a start of a few milliseconds from the next.
constexpr auto kPingPollInterval = 100us;

// The servers running now, for the signal handler.
std::array<std::atomic<std::int64_t>, 4> running{};

// Claims the first slot that holds 0. The table has room for four pids; with no slot free the pid
// goes unrecorded.
void track(std::int64_t pid) {
  for (auto& slot : running) {
    // A failed exchange overwrites this with the slot's value, so it is set afresh for each slot.
    std::int64_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void untrack(std::int64_t pid) {
  for (auto& slot : running) {
    std::int64_t expected = pid;
    slot.compare_exchange_strong(expected, 0);
  }
}

// The negative pid addresses the process group, the plain one the process itself. Restoring the
// default action before raising the signal again lets the benchmark die of it, which its parent
// can then see.
extern "C" void onSignal(int signal) {
  for (auto& slot : running) {
    const auto pid = static_cast<pid_t>(slot.load());
    // Free slots hold 0, and kill(0, ...) would hit the benchmark's own group.
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

bool pingAnswers(std::uint16_t port) {
  const auto answer = test::httpCall(port, {.target = "/api/ping"}, 2s);
  // The body must match too, so that some other program answering 200 on the port is not taken for
  // the server.
  return answer.status == 200 && answer.body == kProductId;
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
  // Nearest rank, counted from 1: 20 values at 0.99 give ceil(19.8) = 20, the largest; 5 values at
  // 0.5 give ceil(2.5) = 3, the middle one. The clamp keeps a fraction of 0 from indexing before
  // the first value.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Result<std::unique_ptr<Server>> Server::start(const std::string& binary, std::uint16_t port,
                                              std::vector<std::string> args,
                                              std::vector<std::string> environment,
                                              const Prepare& prepare) {
  std::unique_ptr<Server> server(new Server(port));
  if (prepare) {
    // On failure process_ is still null, and the destructor returns early.
    if (auto prepared = prepare(server->sandbox_); !prepared) {
      return std::unexpected(prepared.error());
    }
  }
  // Kept for callers that run a tool directly and want it to see what the server saw.
  server->environment_ = server->sandbox_.environment(environment);
  server->process_ = std::make_unique<test::OrlindeInstance>(binary, server->sandbox_,
                                                             std::move(args), environment);
  if (!server->process_->started()) return fail("cannot start " + binary);
  track(server->process_->pid());

  const auto startedAt = server->process_->startedAt();
  bool answered = false;
  test::waitFor(
      [&] {
        answered = pingAnswers(port);
        // A program that has died ends the wait at once instead of using up the limit.
        return answered || !server->process_->running();
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit), kPingPollInterval);
  server->startup_ = Clock::now() - startedAt;
  if (answered) return server;
  // Tells a program that ended from one that runs but stays silent; -1 stands for an exit code
  // that could not be had.
  if (!server->process_->running()) {
    return fail(binary + " ended before answering GET /api/ping, with exit code " +
                std::to_string(server->process_->waitForExit(0ms).value_or(-1)));
  }
  return fail(binary + " did not answer GET /api/ping on port " + std::to_string(port) +
              " within 20 s");
}

Result<std::unique_ptr<Server>> Server::startOrlinde(const std::string& binary,
                                                     const std::vector<std::string>& environment,
                                                     const Prepare& prepare) {
  // The previous server may take a moment to let go of the port.
  if (!test::waitFor([] { return test::portFree(kPort); }, 10s)) {
    return fail("port " + std::to_string(kPort) + " is still in use by another program");
  }
  std::vector<std::string> entries = {"ORL_NOWINDOW=1"};
  entries.insert(entries.end(), environment.begin(), environment.end());
  return start(binary, kPort, {}, std::move(entries), prepare);
}

Result<std::unique_ptr<Server>> Server::startMinimal(const std::string& binary, std::uint16_t port,
                                                     const std::vector<std::string>& answers) {
  std::vector<std::string> args = {std::to_string(port)};
  args.insert(args.end(), answers.begin(), answers.end());
  return start(binary, port, std::move(args), {}, {});
}

Server::~Server() {
  if (!process_) return;
  // Read first, as the instance is gone after reset(). The pid stays in the table until then, so a
  // signal during the shutdown still finds it.
  const auto pid = process_->pid();
  process_.reset();
  untrack(pid);
  // The trailing slash keeps a root such as /tmp/a1 from matching /tmp/a10.
  test::killProcessesMentioning(sandbox_.root() + "/");
}

Result<std::string> readToken(std::uint16_t port) {
  const auto page = test::httpCall(port, {.target = "/"});
  if (page.status != 200) return fail("GET / answered " + std::to_string(page.status));
  auto token = test::tokenFromPage(page.body);
  if (token.empty()) return fail("no capability token found in the page");
  return token;
}

Result<std::uint16_t> freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  // Port 0 lets the system choose. The acceptor closes on return, so the port is free again but
  // not reserved: start the server on it soon.
  const boost::asio::ip::tcp::endpoint any(boost::asio::ip::address_v4::loopback(), 0);
  acceptor.open(any.protocol(), ec);
  if (!ec) acceptor.bind(any, ec);
  // Asked only when open and bind succeeded, so ec keeps the first error.
  const auto bound = ec ? boost::asio::ip::tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) return fail("cannot find a free port: " + ec.message());
  return bound.port();
}

void killServersOnSignals() {
  ::signal(SIGINT, onSignal);
  ::signal(SIGTERM, onSignal);
}

}  // namespace orl::bench
