// Whole-process figures for the orlinde binary: time from exec to the first
// answered ping, /api/state latency on one and on 64 keep-alive connections,
// idle resident memory, and the size of the Windows executable.
//
// Usage: server_bench <path to orlinde> [<path to Orlinde.exe>]
// Prints one line per figure; exits 1 with a message on the first failure.

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/constants.h"
#include "common/result.h"
#include "loopback_http.h"
#include "server_process.h"

namespace orl::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kStartRuns = 20;
constexpr int kStateRequests = 10'000;
constexpr int kConnections = 64;

Result<void> measureStartup(const std::string& binary) {
  std::vector<double> millis;
  for (int run = 0; run < kStartRuns; ++run) {
    if (auto free = waitForFreePort(); !free) return free;
    auto server = ServerProcess::start(binary);
    if (!server) return std::unexpected(server.error());
    auto took = waitForPing(*server);
    if (!took) return std::unexpected(took.error());
    millis.push_back(microseconds(*took) / 1000.0);
  }
  std::printf("startup_to_first_ping_ms median=%.2f max=%.2f runs=%d\n", percentile(millis, 0.5),
              *std::max_element(millis.begin(), millis.end()), kStartRuns);
  return {};
}

struct LoadFigures {
  std::vector<double> latencies;  // microseconds
  Clock::duration wall{};
};

// Sends count state requests on one connection, one after the other.
Result<void> stateRequests(int count, const std::string& token, std::vector<double>& latencies) {
  auto connection = Connection::open(kPort);
  if (!connection) return std::unexpected(connection.error());
  const std::string request = getRequest("/api/state", kPort, token);
  for (int i = 0; i < count; ++i) {
    auto begin = Clock::now();
    auto answer = connection->exchange(request);
    auto end = Clock::now();
    if (!answer) return fail("GET /api/state: " + answer.error().message);
    if (answer->status != 200) {
      return fail("GET /api/state answered " + std::to_string(answer->status) + ": " +
                  answer->body.substr(0, 200));
    }
    latencies.push_back(microseconds(end - begin));
  }
  return {};
}

Result<LoadFigures> stateLoad(int connections, const std::string& token) {
  LoadFigures figures;
  std::vector<std::vector<double>> perThread(connections);
  std::vector<std::string> errors(connections);
  std::barrier ready(connections + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    int share = kStateRequests / connections + (c < kStateRequests % connections ? 1 : 0);
    threads.emplace_back([&, c, share] {
      ready.arrive_and_wait();
      perThread[c].reserve(share);
      if (auto done = stateRequests(share, token, perThread[c]); !done) {
        errors[c] = done.error().message;
      }
    });
  }
  auto begin = Clock::now();
  ready.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  figures.wall = Clock::now() - begin;
  for (int c = 0; c < connections; ++c) {
    if (!errors[c].empty()) return fail(errors[c]);
    figures.latencies.insert(figures.latencies.end(), perThread[c].begin(), perThread[c].end());
  }
  return figures;
}

void printLoad(const char* name, const LoadFigures& figures) {
  double seconds = std::chrono::duration<double>(figures.wall).count();
  std::printf("%s p50_us=%.1f p99_us=%.1f requests_per_s=%.0f requests=%zu\n", name,
              percentile(figures.latencies, 0.5), percentile(figures.latencies, 0.99),
              static_cast<double>(figures.latencies.size()) / seconds, figures.latencies.size());
}

Result<void> measureStateLatency(const std::string& binary) {
  auto server = startAndWait(binary);
  if (!server) return std::unexpected(server.error());
  auto token = readToken();
  if (!token) return std::unexpected(token.error());

  // A short warm-up, not counted.
  std::vector<double> warmUp;
  if (auto done = stateRequests(200, *token, warmUp); !done) return done;

  auto single = stateLoad(1, *token);
  if (!single) return std::unexpected(single.error());
  printLoad("state_1_connection", *single);
  auto many = stateLoad(kConnections, *token);
  if (!many) return std::unexpected(many.error());
  printLoad("state_64_connections", *many);
  return {};
}

Result<void> measureIdleMemory(const std::string& binary) {
  auto server = startAndWait(binary);
  if (!server) return std::unexpected(server.error());
  std::this_thread::sleep_until(server->startedAt() + 2s);
  auto kib = server->residentKiB();
  if (!kib) return std::unexpected(kib.error());
  std::printf("idle_rss_kib %ld\n", *kib);
  return {};
}

void reportWindowsSize(const std::filesystem::path& exe) {
  std::error_code error;
  auto size = std::filesystem::file_size(exe, error);
  if (error) {
    std::printf("windows_exe_bytes not built (%s)\n", exe.string().c_str());
  } else {
    std::printf("windows_exe_bytes %ju\n", static_cast<std::uintmax_t>(size));
  }
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <path to orlinde> [<path to Orlinde.exe>]\n", argv[0]);
    return 2;
  }
  std::string binary = argv[1];
  std::error_code error;
  if (!std::filesystem::is_regular_file(binary, error)) {
    std::fprintf(stderr, "server_bench: no orlinde binary at %s\n", binary.c_str());
    return 1;
  }
  std::filesystem::path windowsExe = argc == 3 ? std::filesystem::path(argv[2])
                                               : std::filesystem::path(binary).parent_path() /
                                                     ".." / "windows-release" / "Orlinde.exe";
  if (portOpen(kPort)) {
    std::fprintf(stderr,
                 "server_bench: port %u is already in use on 127.0.0.1; stop the program "
                 "holding it first\n",
                 static_cast<unsigned>(kPort));
    return 1;
  }
  killServerOnSignals();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  for (auto measure : {measureStartup, measureStateLatency, measureIdleMemory}) {
    if (auto done = measure(binary); !done) {
      std::fprintf(stderr, "server_bench: %s\n", done.error().message.c_str());
      return 1;
    }
  }
  reportWindowsSize(windowsExe.lexically_normal());
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
