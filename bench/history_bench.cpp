// Adding one record to the list of finished downloads, the sync included,
// beside a plain write and fsync of the same bytes to a file in the same
// folder, in alternating rounds of the same run (the machine is shared and
// noisy, so the ratio is the figure to compare across runs). The goal is a
// p99 under 1 ms on this machine.
//
// Usage: history_bench [folder]   (default: a new folder in the temporary
// folder; pass one on the drive to measure)

#include <cstdio>

#include <fcntl.h>

#include <string>

#include <unistd.h>

#include <vector>

#include "bench_support.h"
#include "core/paths.h"
#include "jobs/history_record.h"
#include "jobs/job_history.h"
#include "platform/files.h"
#include "support/history_records.h"
#include "support/test_support.h"

namespace orl::bench {
namespace {

constexpr int kRounds = 10;
constexpr int kPerRound = 200;
constexpr double kGoalMs = 1.0;

int run(int argc, char** argv) {
  test::TempDir scratch;
  const std::string folder = argc > 1 ? argv[1] : scratch.path();
  const auto paths = core::resolvePaths(folder + "/local", folder + "/roaming", "");
  if (!platform::createDirectories(paths.appDir)) {
    std::fprintf(stderr, "history_bench: cannot make %s\n", paths.appDir.c_str());
    return 1;
  }
  jobs::JobHistory history(paths);
  (void)history.load();
  const std::string baselineFile = paths.appDir + "/baseline.jsonl";
  const int fd = ::open(baselineFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "history_bench: cannot open %s\n", baselineFile.c_str());
    return 1;
  }

  jobs::Job j = test::earlierJob(0);
  std::vector<double> ours, plain;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ourTurn = (turn + round) % 2 == 0;
      for (int i = 0; i < kPerRound; ++i) {
        ++j.id;
        if (ourTurn) {
          const auto begin = Clock::now();
          history.noteEnded(j);
          const auto written = history.writeNoted();
          ours.push_back(milliseconds(Clock::now() - begin));
          if (!written) {
            std::fprintf(stderr, "history_bench: %s\n", written.error().message.c_str());
            return 1;
          }
        } else {
          const std::string line = jobs::historyLine(j);
          const auto begin = Clock::now();
          const bool ok =
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fsync(fd) == 0;
          plain.push_back(milliseconds(Clock::now() - begin));
          if (!ok) {
            std::fprintf(stderr, "history_bench: the plain write failed\n");
            return 1;
          }
        }
      }
    }
  }
  ::close(fd);
  const double p99 = percentile(ours, 0.99);
  const double plainP99 = percentile(plain, 0.99);
  std::printf(
      "history_append_p50_ms orlinde=%.3f write_fsync=%.3f ratio=%.2f records=%zu bytes=%zu\n",
      percentile(ours, 0.5), percentile(plain, 0.5),
      percentile(plain, 0.5) > 0 ? percentile(ours, 0.5) / percentile(plain, 0.5) : 0.0,
      ours.size(), jobs::historyLine(j).size());
  std::printf("history_append_p99_ms orlinde=%.3f write_fsync=%.3f ratio=%.2f goal<%.0f ms %s\n",
              p99, plainP99, plainP99 > 0 ? p99 / plainP99 : 0.0, kGoalMs,
              p99 < kGoalMs ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
