// Whole-process figures for the orlinde binary, each measured beside the
// minimal Beast server (minimal_server.cpp) answering the same bytes, in the
// same run and in alternating rounds. The machine is shared and noisy, so the
// ratio orlinde/minimal is the figure to compare across runs; each is printed
// with its goal and whether it is met (a goal not met is no failure):
//   start: exec to the first answered ping, median over runs; and the same
//   with 10,000 records in the list of finished downloads, beside the start
//   with none;
//   GET /api/state on one keep-alive connection, p50 and p99;
//   GET /api/state on 64 keep-alive connections, requests per second;
//   GET /api/jobs with 1,000 finished jobs in the list, p50 and p99;
//   CPU time of the server over 60 s of the page's poll (GET /api/state and
//   GET /api/jobs every 800 ms on one connection) with those jobs: utime +
//   stime, and beside it the finer time on the CPU of its threads.
// The request figures use one orlinde holding the 1,000 jobs (filled by the
// scripted stand-in for yt-dlp) and a minimal server replaying its answers.
// Then GET /api/jobs with 500 finished jobs of an earlier run (from the
// list of finished downloads) and 500 of this run, idle resident memory
// and the size of the Windows executable.
//
// Usage: server_bench <orlinde> <fake_ytdlp> <minimal_server> [<Orlinde.exe>]
// Prints one line per figure; exits 1 with a message on the first failure.

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/result.h"
#include "job_server.h"
#include "platform/files.h"
#include "support/history_records.h"
#include "support/orlinde_instance.h"
#include "support/test_support.h"

namespace orl::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStartRuns = 20;
constexpr int kListedJobs = 1000;
constexpr int kStartHistoryRecords = 10'000;
constexpr int kEarlierJobs = 500;
constexpr int kLiveJobs = 500;
// Requests alternate between the two servers in rounds, so that a spell of
// load from elsewhere on the machine falls on both.
constexpr int kStateRounds = 10;
constexpr int kStateRequestsPerRound = 1000;
constexpr int kConnections = 64;
constexpr int kLoadRounds = 3;
constexpr int kLoadRequestsPerRound = 10'000;
constexpr int kJobsRounds = 10;
constexpr int kJobsRequestsPerRound = 100;
constexpr auto kPollInterval = 800ms;
constexpr auto kPollWindow = 60s;

struct Programs {
  std::string orlinde;
  std::string standIn;
  std::string minimal;
};

struct Goal {
  bool atMost;  // the ratio must stay at or under value; otherwise reach it
  double value;
};

void printComparison(const std::string& name, double orlinde, double minimal, Goal goal,
                     const std::string& extra = "") {
  const double ratio = minimal > 0 ? orlinde / minimal : 0;
  const bool met = minimal > 0 && (goal.atMost ? ratio <= goal.value : ratio >= goal.value);
  std::printf("%s orlinde=%.3f minimal=%.3f ratio=%.2f goal%s%g %s%s%s\n", name.c_str(), orlinde,
              minimal, ratio, goal.atMost ? "<=" : ">=", goal.value, met ? "met" : "NOT met",
              extra.empty() ? "" : " ", extra.c_str());
}

// A kept-alive GET of target carrying the token when there is one.
std::string requestFor(std::uint16_t port, const std::string& token, const std::string& target) {
  test::HttpCall call{.target = target};
  if (!token.empty()) call.headers.emplace_back("X-ORL-Capability", token);
  return test::requestBytes(port, call);
}

// The answer of one route as it came off the wire, for the minimal server.
Result<void> capture(std::uint16_t port, const std::string& token, const std::string& target,
                     const std::string& file) {
  test::HttpConnection connection(port);
  auto answer = connection.exchange(requestFor(port, token, target));
  if (answer.status != 200) {
    return fail("GET " + target + " answered " + std::to_string(answer.status));
  }
  std::string wire = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : answer.headers) wire += name + ": " + value + "\r\n";
  wire += "\r\n" + answer.body;
  return platform::writeFile(file, wire);
}

// Both servers give the same status, header fields and body for target.
Result<void> expectSameAnswers(const Server& orlinde, const Server& minimal,
                               const std::string& token, const std::string& target) {
  auto ask = [&](const Server& server) {
    test::HttpConnection connection(server.port());
    return connection.exchange(requestFor(server.port(), token, target));
  };
  const auto a = ask(orlinde);
  const auto b = ask(minimal);
  if (a.status != b.status || a.headers != b.headers || a.body != b.body) {
    return fail("the minimal server's answer to GET " + target + " differs from orlinde's");
  }
  return {};
}

// The minimal server replaying orlinde's answers to targets, captured into
// files whose names start with prefix, once both answer each the same.
Result<std::unique_ptr<Server>> replayingServer(const Programs& programs, const Server& orlinde,
                                                const std::string& token,
                                                const std::vector<std::string>& targets,
                                                const std::string& prefix) {
  std::vector<std::string> answers;
  for (const auto& target : targets) {
    const std::string file = prefix + target.substr(target.rfind('/') + 1) + ".http";
    if (auto captured = capture(kPort, token, target, file); !captured) {
      return std::unexpected(captured.error());
    }
    answers.push_back(target + "=" + file);
  }
  auto port = freePort();
  if (!port) return std::unexpected(port.error());
  auto started = Server::startMinimal(programs.minimal, *port, answers);
  if (!started) return std::unexpected(started.error());
  for (const auto& target : targets) {
    if (auto same = expectSameAnswers(orlinde, **started, token, target); !same) {
      return std::unexpected(same.error());
    }
  }
  return started;
}

// --- start -------------------------------------------------------------------

// Writes a list of finished downloads of count records, as earlier runs
// leave it, into the application folder of paths.
Result<void> writeHistory(const core::Paths& paths, int count) {
  if (auto made = platform::createDirectories(paths.appDir); !made) return made;
  return platform::writeFile(paths.historyFile, test::historyOf(1, count), 0600);
}

Result<void> compareStartup(const Programs& programs, const std::string& pingAnswer) {
  auto port = freePort();
  if (!port) return std::unexpected(port.error());
  auto withHistory = [](const test::Sandbox& sandbox) {
    return writeHistory(core::resolvePaths(sandbox.dataHome(), sandbox.configHome(), ""),
                        kStartHistoryRecords);
  };
  // Each run starts the three in a turn of its own order.
  std::vector<double> times[3];  // orlinde, orlinde with the history, minimal
  for (int run = 0; run < kStartRuns; ++run) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (turn + run) % 3;
      auto server =
          which == 2
              ? Server::startMinimal(programs.minimal, *port, {"/api/ping=" + pingAnswer})
              : Server::startOrlinde(programs.orlinde, {},
                                     which == 1 ? Server::Prepare(withHistory) : Server::Prepare());
      if (!server) return std::unexpected(server.error());
      times[which].push_back(milliseconds((*server)->startup()));
    }
  }
  const double own = percentile(times[0], 0.5);
  const double minimal = percentile(times[2], 0.5);
  printComparison("start_to_first_ping_median_ms", own, minimal, {true, 3},
                  "runs=" + std::to_string(kStartRuns));
  const double kept = percentile(times[1], 0.5);
  const double ratio = own > 0 ? kept / own : 0;
  std::printf(
      "start_with_%d_history_records_median_ms orlinde=%.3f orlinde_without=%.3f minimal=%.3f "
      "ratio_to_own_start=%.2f goal<=1.2 %s\n",
      kStartHistoryRecords, kept, own, minimal, ratio,
      ratio > 0 && ratio <= 1.2 ? "met" : "NOT met");
  return {};
}

Result<void> compareIdleMemory(const Programs& programs, const std::string& pingAnswer) {
  auto port = freePort();
  if (!port) return std::unexpected(port.error());
  auto orlinde = Server::startOrlinde(programs.orlinde);
  if (!orlinde) return std::unexpected(orlinde.error());
  auto minimal = Server::startMinimal(programs.minimal, *port, {"/api/ping=" + pingAnswer});
  if (!minimal) return std::unexpected(minimal.error());
  std::this_thread::sleep_until((*orlinde)->process().startedAt() + 2s);
  const auto a = (*orlinde)->process().residentKiB();
  const auto b = (*minimal)->process().residentKiB();
  if (!a || !b) return fail("cannot read the servers' resident memory");
  std::printf("idle_rss_kib orlinde=%ld minimal=%ld ratio=%.2f\n", *a, *b,
              static_cast<double>(*a) / static_cast<double>(*b));
  return {};
}

// --- requests ----------------------------------------------------------------

// One keep-alive connection and the request it repeats.
struct Client {
  Client(const Server& server, const std::string& token, const std::string& target)
      : connection(server.port()),
        request(requestFor(server.port(), token, target)),
        target(target) {}

  // Sends the request count times, noting each latency in milliseconds.
  Result<void> repeat(int count, std::vector<double>& millis) {
    for (int i = 0; i < count; ++i) {
      const auto begin = Clock::now();
      const auto answer = connection.exchange(request);
      const auto end = Clock::now();
      if (answer.status != 200) {
        return fail("GET " + target + " answered " + std::to_string(answer.status) + ": " +
                    answer.body.substr(0, 200));
      }
      bodyBytes = answer.body.size();
      millis.push_back(milliseconds(end - begin));
    }
    return {};
  }

  test::HttpConnection connection;
  std::string request;
  std::string target;
  std::size_t bodyBytes = 0;
};

// The same target on both servers, one connection each, rounds alternating
// which goes first; a warm-up is not counted.
Result<void> compareLatency(const std::string& name, const Server& orlinde, const Server& minimal,
                            const std::string& token, const std::string& target, int rounds,
                            int perRound, Goal goal) {
  Client clients[] = {{orlinde, token, target}, {minimal, token, target}};
  std::vector<double> millis[2];
  std::vector<double> warmUp;
  for (auto& client : clients) {
    if (auto done = client.repeat(perRound / 5, warmUp); !done) return done;
  }
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + round) % 2;
      if (auto done = clients[which].repeat(perRound, millis[which]); !done) return done;
    }
  }
  const std::string size = "requests=" + std::to_string(millis[0].size()) +
                           " body_bytes=" + std::to_string(clients[0].bodyBytes);
  printComparison(name + "_p50_ms", percentile(millis[0], 0.5), percentile(millis[1], 0.5), goal,
                  size);
  printComparison(name + "_p99_ms", percentile(millis[0], 0.99), percentile(millis[1], 0.99), goal);
  return {};
}

// Requests per second of kConnections connections sharing count requests.
Result<double> throughput(const Server& server, const std::string& token, int count) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::make_unique<Client>(server, token, "/api/state"));
    if (!clients.back()->connection.connected()) return fail("cannot open 64 connections");
  }
  std::vector<std::string> errors(kConnections);
  std::barrier ready(kConnections + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    const int share = count / kConnections + (c < count % kConnections ? 1 : 0);
    threads.emplace_back([&, c, share] {
      std::vector<double> millis;
      millis.reserve(share);
      ready.arrive_and_wait();
      if (auto done = clients[c]->repeat(share, millis); !done) errors[c] = done.error().message;
    });
  }
  ready.arrive_and_wait();
  const auto begin = Clock::now();
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (const auto& error : errors) {
    if (!error.empty()) return fail(error);
  }
  return count / seconds;
}

Result<void> compareThroughput(const Server& orlinde, const Server& minimal,
                               const std::string& token) {
  double totals[2] = {0, 0};
  for (int round = 0; round < kLoadRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (turn + round) % 2;
      auto rate = throughput(which == 0 ? orlinde : minimal, token, kLoadRequestsPerRound);
      if (!rate) return std::unexpected(rate.error());
      totals[which] += *rate;
    }
  }
  printComparison("state_64_connections_requests_per_s", totals[0] / kLoadRounds,
                  totals[1] / kLoadRounds, {false, 0.5},
                  "requests=" + std::to_string(kLoadRounds * kLoadRequestsPerRound));
  return {};
}

// --- CPU time of the page's poll ----------------------------------------------

// Time on the CPU of each thread of pid (the first field of
// /proc/<pid>/task/<tid>/schedstat, in nanoseconds).
std::map<std::string, long long> threadTimes(std::int64_t pid) {
  std::map<std::string, long long> times;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (fs::directory_iterator entry(tasks, error), end; !error && entry != end;
       entry.increment(error)) {
    std::ifstream in(entry->path() / "schedstat");
    long long nanoseconds = 0;
    if (in >> nanoseconds) times[entry->path().filename().string()] = nanoseconds;
  }
  return times;
}

// What the threads alive at the end spent since before.
double threadMillisSince(const std::map<std::string, long long>& before, std::int64_t pid) {
  long long total = 0;
  for (const auto& [tid, nanoseconds] : threadTimes(pid)) {
    const auto earlier = before.find(tid);
    total += nanoseconds - (earlier == before.end() ? 0 : earlier->second);
  }
  return static_cast<double>(total) / 1e6;
}

// The page's poll on one connection until the window ends.
Result<void> poll(test::HttpConnection& connection, const Server& server, const std::string& token,
                  Clock::time_point end) {
  for (auto tick = Clock::now(); tick < end; tick += kPollInterval) {
    for (const char* target : {"/api/state", "/api/jobs"}) {
      const auto answer = connection.exchange(requestFor(server.port(), token, target));
      if (answer.status != 200) {
        return fail(std::string("GET ") + target + " of the poll answered " +
                    std::to_string(answer.status));
      }
    }
    std::this_thread::sleep_until(tick + kPollInterval);
  }
  return {};
}

// Both servers are polled at once, each on a thread of its own. The
// connections stay open until the last reading, so that the threads serving
// them are still there to be counted.
Result<void> comparePollCpu(const Server& orlinde, const Server& minimal,
                            const std::string& token) {
  const Server* servers[] = {&orlinde, &minimal};
  test::HttpConnection connections[] = {test::HttpConnection(orlinde.port()),
                                        test::HttpConnection(minimal.port())};
  std::chrono::nanoseconds cpuBefore[2];
  std::map<std::string, long long> threadsBefore[2];
  for (int i = 0; i < 2; ++i) {
    const auto cpu = servers[i]->process().cpuTime();
    if (!cpu) return fail("cannot read the servers' CPU time");
    cpuBefore[i] = *cpu;
    threadsBefore[i] = threadTimes(servers[i]->process().pid());
  }
  const auto end = Clock::now() + kPollWindow;
  Result<void> polled[2];
  std::thread pollers[] = {
      std::thread([&] { polled[0] = poll(connections[0], orlinde, token, end); }),
      std::thread([&] { polled[1] = poll(connections[1], minimal, token, end); })};
  for (auto& poller : pollers) poller.join();
  double statMillis[2], threadMillis[2];
  for (int i = 0; i < 2; ++i) {
    if (!polled[i]) return polled[i];
    const auto cpu = servers[i]->process().cpuTime();
    if (!cpu) return fail("cannot read the servers' CPU time");
    statMillis[i] = std::chrono::duration<double, std::milli>(*cpu - cpuBefore[i]).count();
    threadMillis[i] = threadMillisSince(threadsBefore[i], servers[i]->process().pid());
  }
  char threads[160];
  std::snprintf(threads, sizeof threads,
                "(stat counts 10 ms ticks; per-thread on-CPU: orlinde=%.1f minimal=%.1f "
                "ratio=%.2f)",
                threadMillis[0], threadMillis[1],
                threadMillis[1] > 0 ? threadMillis[0] / threadMillis[1] : 0.0);
  printComparison("poll_cpu_60s_ms", statMillis[0], statMillis[1], {true, 3}, threads);
  return {};
}

// --- one orlinde holding 1,000 jobs beside a minimal server -------------------

Result<void> compareRequests(const Programs& programs, const std::string& captures) {
  test::TempDir scratch;
  const std::string script = scratch / "script.txt";
  if (auto written = platform::writeFile(script, "[job]\n"); !written) return written;
  auto job = standInServer(programs.orlinde, programs.standIn, script);
  if (!job) return std::unexpected(job.error());
  const Server& orlinde = *(*job)->server;
  const std::string& token = (*job)->token;
  auto api = ApiClient::open(token);
  if (!api) return std::unexpected(api.error());
  int nextUrl = 0;
  const auto fillBegin = Clock::now();
  if (auto filled = fillJobs(*api, kListedJobs, nextUrl); !filled) return filled;
  std::printf("jobs_fill added=%d seconds=%.1f\n", kListedJobs,
              milliseconds(Clock::now() - fillBegin) / 1000.0);

  auto started = replayingServer(programs, orlinde, token, {"/api/ping", "/api/state", "/api/jobs"},
                                 captures + "/");
  if (!started) return std::unexpected(started.error());
  const Server& minimal = **started;

  if (auto done = compareLatency("state_one_connection", orlinde, minimal, token, "/api/state",
                                 kStateRounds, kStateRequestsPerRound, {true, 2});
      !done) {
    return done;
  }
  if (auto done = compareThroughput(orlinde, minimal, token); !done) return done;
  if (auto done = compareLatency("jobs_1000", orlinde, minimal, token, "/api/jobs", kJobsRounds,
                                 kJobsRequestsPerRound, {true, 10});
      !done) {
    return done;
  }
  return comparePollCpu(orlinde, minimal, token);
}

// --- 500 jobs of an earlier run and 500 of this one ---------------------------

Result<void> compareListWithHistory(const Programs& programs, const std::string& captures) {
  test::TempDir scratch;
  const std::string script = scratch / "script.txt";
  if (auto written = platform::writeFile(script, "[job]\n"); !written) return written;
  const ToolInstaller standIn = standInTools(programs.standIn);
  auto job = JobServer::start(programs.orlinde,
                              [&](const core::Paths& paths) -> Result<void> {
                                if (auto written = writeHistory(paths, kEarlierJobs); !written)
                                  return written;
                                return standIn(paths);
                              },
                              {"ORL_FAKE_YTDLP_SCRIPT=" + script});
  if (!job) return std::unexpected(job.error());
  const Server& orlinde = *(*job)->server;
  const std::string& token = (*job)->token;
  auto api = ApiClient::open(token);
  if (!api) return std::unexpected(api.error());
  int nextUrl = 0;
  if (auto filled = fillJobs(*api, kLiveJobs, nextUrl); !filled) return filled;
  auto list = api->getJSON("/api/jobs");
  if (!list) return std::unexpected(list.error());
  if (list->size() != kEarlierJobs + kLiveJobs) {
    return fail("the list holds " + std::to_string(list->size()) + " jobs, not " +
                std::to_string(kEarlierJobs + kLiveJobs));
  }

  auto started =
      replayingServer(programs, orlinde, token, {"/api/ping", "/api/jobs"}, captures + "/history-");
  if (!started) return std::unexpected(started.error());
  const Server& minimal = **started;
  return compareLatency("jobs_500_earlier_500_live", orlinde, minimal, token, "/api/jobs",
                        kJobsRounds, kJobsRequestsPerRound, {true, 1.5});
}

// Orlinde's ping answer, which the minimal server replays in the start runs.
Result<void> capturePing(const Programs& programs, const std::string& file) {
  auto server = Server::startOrlinde(programs.orlinde);
  if (!server) return std::unexpected(server.error());
  return capture(kPort, "", "/api/ping", file);
}

void reportWindowsSize(const fs::path& exe) {
  std::error_code error;
  auto size = fs::file_size(exe, error);
  if (error) {
    std::printf("windows_exe_bytes not built (%s)\n", exe.string().c_str());
  } else {
    std::printf("windows_exe_bytes %ju\n", static_cast<std::uintmax_t>(size));
  }
}

int run(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr,
                 "usage: %s <path to orlinde> <path to fake_ytdlp> <path to minimal_server> "
                 "[<path to Orlinde.exe>]\n",
                 argv[0]);
    return 2;
  }
  const Programs programs{argv[1], argv[2], argv[3]};
  std::error_code error;
  for (const auto& file : {programs.orlinde, programs.standIn, programs.minimal}) {
    if (!fs::is_regular_file(file, error)) {
      std::fprintf(stderr, "server_bench: no program at %s\n", file.c_str());
      return 1;
    }
  }
  const fs::path windowsExe = argc == 5 ? fs::path(argv[4])
                                        : fs::path(programs.orlinde).parent_path() / ".." /
                                              "windows-release" / "Orlinde.exe";
  if (!test::portFree(kPort)) {
    std::fprintf(stderr,
                 "server_bench: port %u is already in use on 127.0.0.1; stop the program "
                 "holding it first\n",
                 static_cast<unsigned>(kPort));
    return 1;
  }
  killServersOnSignals();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  test::TempDir captures;
  const std::string pingAnswer = captures / "ping.http";
  const std::pair<const char*, std::function<Result<void>()>> steps[] = {
      {"ping answer", [&] { return capturePing(programs, pingAnswer); }},
      {"start", [&] { return compareStartup(programs, pingAnswer); }},
      {"idle memory", [&] { return compareIdleMemory(programs, pingAnswer); }},
      {"requests", [&] { return compareRequests(programs, captures.path()); }},
      {"list with history", [&] { return compareListWithHistory(programs, captures.path()); }},
  };
  for (const auto& [name, step] : steps) {
    if (auto done = step(); !done) {
      std::fprintf(stderr, "server_bench: %s: %s\n", name, done.error().message.c_str());
      return 1;
    }
  }
  reportWindowsSize(windowsExe.lexically_normal());
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
