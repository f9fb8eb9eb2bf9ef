// Fetching and unpacking the tools, each beside what a person would run by
// hand in the same run: the verified download of a 1 GiB file from the
// loopback HTTPS server against curl followed by sha256sum, SHA-256 alone
// against sha256sum, and unpacking the two FFmpeg executables from an
// archive the size of the real one against unzip, and removing a tree of
// 20,000 files against rm -rf. Peak resident memory is measured per step,
// on a small and a large file, to show it stays flat.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/hex.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"
#include "setup/tool_archive.h"
#include "setup/verified_download.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "tool_files.h"

namespace orl::bench {
namespace {

namespace pn = orl::pathnames;
constexpr int kRuns = 3;

// Peak resident memory since the last reset, in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Starts the peak over from the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int benchUnpacking(const test::TempDir& dir) {
  const std::string archive = dir / "ffmpeg.zip";
  if (!writeFFmpegLikeArchive(archive)) return 1;
  std::vector<double> ours, unzip;
  double peak = 0;
  for (int i = 0; i < kRuns; ++i) {
    const std::string out = dir / ("unpacked" + std::to_string(i));
    if (!platform::createDirectories(out)) return 1;
    resetPeak();
    const auto start = Clock::now();
    if (auto done = setup::extractFFmpegTo(archive, out); !done) {
      std::fprintf(stderr, "tools_bench: unpacking: %s\n", done.error().message.c_str());
      return 1;
    }
    ours.push_back(milliseconds(Clock::now() - start));
    peak = std::max(peak, peakResidentMiB());
    unzip.push_back(timedCommand("unzip -qq -o -j " + archive +
                                 " '*/bin/ffmpeg.exe' '*/bin/ffprobe.exe' -d " + out + "-unzip"));
  }
  auto opened = platform::OpenFile::openForReading(archive);
  const std::uint64_t size = opened ? opened->size().value_or(0) : 0;
  const double ratio = median(ours) / median(unzip);
  std::printf("unpack_ms median=%.0f unzip_ms median=%.0f archive_bytes=%ju\n", median(ours),
              median(unzip), static_cast<std::uintmax_t>(size));
  std::printf("unpack_time orlinde/unzip=%.2f (goal <= 1.20: %s) peak_rss_mib=%.1f\n", ratio,
              ratio <= 1.2 ? "met" : "NOT met", peak);
  return 0;
}

// A work folder's worth of files and folders many times over: 200
// folders of 100 small files and an empty subfolder each.
bool writeTree(const std::string& root) {
  for (int d = 0; d < 200; ++d) {
    const std::string folder = pn::join(root, "d" + std::to_string(d));
    if (!platform::createDirectories(pn::join(folder, "inner"))) return false;
    for (int f = 0; f < 100; ++f) {
      if (!platform::writeFile(pn::join(folder, "f" + std::to_string(f)), "x")) return false;
    }
  }
  return true;
}

// Removing a tree through folders opened without following links, against
// rm -rf of the same tree.
int benchTreeRemoval(const test::TempDir& dir) {
  const std::string root = dir / "tree";
  std::vector<double> ours, rm;
  for (int i = 0; i < kRuns; ++i) {
    if (!writeTree(root)) return 1;
    const auto start = Clock::now();
    if (auto removed = platform::removeTree(root); !removed) {
      std::fprintf(stderr, "tools_bench: removing: %s\n", removed.error().message.c_str());
      return 1;
    }
    ours.push_back(milliseconds(Clock::now() - start));
    if (!writeTree(root)) return 1;
    rm.push_back(timedCommand("rm -rf " + root));
  }
  std::printf("remove_tree_20k_files_ms median=%.0f rm_rf_ms median=%.0f ratio=%.2f\n",
              median(ours), median(rm), median(ours) / median(rm));
  return 0;
}

int run() {
  test::TempDir dir;
  test::HttpsTestServer server;
  const std::string big = dir / "big.zip";
  const std::string small = dir / "small.zip";
  constexpr std::uint64_t kBig = 1073741824;  // 1 GiB, the archive limit
  if (auto w = writePattern(big, kBig); !w)
    return std::fprintf(stderr, "%s\n", w.error().message.c_str()), 1;
  if (auto w = writePattern(small, 64 << 20); !w) return 1;
  const std::string bigDigest = setup::fileSHA256(big).value_or("");
  const std::string smallDigest = setup::fileSHA256(small).value_or("");
  test::HttpsTestServer::Answer answer;
  answer.file = big;
  server.route("/big.zip", answer);
  answer.file = small;
  server.route("/small.zip", answer);

  std::atomic<bool> uninstalling{false};
  const auto& hosts = setup::builtInDownloadSources().allowedHosts;
  const auto client = setup::makeDownloadClient(hosts, server.transport());
  const auto ours = [&](const std::string& name, const std::string& digest) {
    const auto start = Clock::now();
    auto done =
        setup::downloadWithClient("https://github.com/" + name, dir / ("app/" + name), digest, {},
                                  &client, setup::DownloadGuards{uninstalling, hosts});
    if (!done) {
      std::fprintf(stderr, "tools_bench: download: %s\n", done.error().message.c_str());
      std::exit(1);
    }
    return milliseconds(Clock::now() - start);
  };
  const std::string curl = "curl -sS --fail --proxy http://" + server.transport().proxy +
                           " --cacert " + test::testCertificates().caFile + " -o " +
                           dir / "curl.zip" + " https://github.com/big.zip && sha256sum " +
                           dir / "curl.zip";

  std::vector<double> download, baseline, hash, sha256sum;
  double peakSmall = 0, peakBig = 0;
  for (int i = 0; i < kRuns; ++i) {
    resetPeak();
    ours("small.zip", smallDigest);
    peakSmall = std::max(peakSmall, peakResidentMiB());
    resetPeak();
    download.push_back(ours("big.zip", bigDigest));
    peakBig = std::max(peakBig, peakResidentMiB());
    baseline.push_back(timedCommand(curl));
    const auto start = Clock::now();
    if (setup::fileSHA256(big).value_or("") != bigDigest) return 1;
    hash.push_back(milliseconds(Clock::now() - start));
    sha256sum.push_back(timedCommand("sha256sum " + big));
  }
  const double mib = static_cast<double>(kBig) / (1 << 20);
  std::printf(
      "download_1GiB_ms median=%.0f (%.0f MiB/s) curl+sha256sum_ms median=%.0f (%.0f MiB/s)\n",
      median(download), mib / median(download) * 1000, median(baseline),
      mib / median(baseline) * 1000);
  const double speed = median(baseline) / median(download);
  std::printf("download_speed orlinde/baseline=%.2f (goal >= 0.80: %s)\n", speed,
              speed >= 0.8 ? "met" : "NOT met");
  std::printf("sha256_1GiB_ms median=%.0f sha256sum_ms median=%.0f ratio=%.2f\n", median(hash),
              median(sha256sum), median(hash) / median(sha256sum));
  std::printf("download_peak_rss_mib 64MiB=%.1f 1GiB=%.1f\n", peakSmall, peakBig);

  // From the uninstalling flag to the end of a transfer the server stalls.
  test::HttpsTestServer::Answer stalled;
  stalled.body = std::string(256 * 1024, 'x');
  stalled.dropAfter = 64 * 1024;
  stalled.stall = true;
  server.route("/stall.zip", stalled);
  std::vector<double> abandon;
  for (int i = 0; i < 10; ++i) {
    uninstalling = false;
    const std::size_t seen = server.requests().size();
    Clock::time_point flagged;
    std::thread uninstall([&] {
      test::waitFor([&] { return server.requests().size() > seen; });
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + 37 * i));
      flagged = Clock::now();
      uninstalling = true;
    });
    auto done =
        setup::downloadWithClient("https://github.com/stall.zip", dir / "app/stall.zip", bigDigest,
                                  {}, &client, setup::DownloadGuards{uninstalling, hosts});
    const auto ended = Clock::now();
    uninstall.join();
    if (done || done.error().message != "the transfer was canceled") return 1;
    abandon.push_back(milliseconds(ended - flagged));
  }
  if (auto unpacked = benchUnpacking(dir); unpacked != 0) return unpacked;
  if (auto removed = benchTreeRemoval(dir); removed != 0) return removed;
  std::printf("uninstall_abandon_ms p50=%.0f max=%.0f samples=%zu (goal about 200)\n",
              median(abandon), percentile(abandon, 1.0), abandon.size());
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main() { return orl::bench::run(); }
