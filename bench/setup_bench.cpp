// Setup on loopback, each figure beside what a person would run by hand in
// the same run:
//
// - The whole setup of the Linux program, from accepting the terms to
//   ready, then Repair tools again and again: the test build fetches a
//   24 MiB yt-dlp (the stand-in's program padded to the size of the real
//   release) and a 45 MB archive laid out like the JavaScript runtime's
//   release from the loopback HTTPS server, verifies both, unpacks the
//   runtime, stages launchers of the machine's FFmpeg, swaps everything in,
//   writes the marker and the shortcuts. Against curl fetching the same
//   files, sha256sum checking them and unzip unpacking the runtime.
// - The step the Windows setup adds, with the functions it runs, in this
//   process: the verified download of an archive the size of the FFmpeg
//   build (about 115 MB) and unpacking its two executables. Against curl,
//   sha256sum and unzip of the two entries.
// - GET /api/state, polled every 10 ms on a kept-alive connection, while
//   setup runs, against at rest and against while curl and sha256sum load
//   the machine the same way.
//
//   setup_bench <orlinde-test> <fake_ytdlp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "common/url.h"
#include "job_server.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "setup/tool_archive.h"
#include "setup/verified_download.h"
#include "support/download_sources_file.h"
#include "support/https_server.h"
#include "support/test_support.h"
#include "tool_files.h"

namespace orl::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRepairs = 8;
constexpr int kArchiveRuns = 3;
constexpr std::uint64_t kYtdlpSize = 24ull << 20;
constexpr auto kPollEvery = 10ms;

void printRatio(const char* name, double ours, double baseline, const char* extra = "") {
  const double ratio = ours / baseline;
  std::printf("%s orlinde_ms=%.0f baseline_ms=%.0f ratio=%.2f (goal <= 1.20: %s)%s\n", name, ours,
              baseline, ratio, ratio <= 1.2 ? "met" : "NOT met", extra);
}

// Thrown so that the servers started so far end on the way out.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T orDie(Result<T> result, const std::string& what) {
  if (!result) die(what + ": " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Polls GET /api/state until done says the answer ends the wait, noting each
// latency in samples.
nlohmann::json pollState(ApiClient& poll, std::vector<double>& samples,
                         const std::function<bool(const nlohmann::json&)>& done) {
  const auto limit = Clock::now() + 5min;
  for (;;) {
    const auto begin = Clock::now();
    auto state = orDie(poll.getJSON("/api/state"), "GET /api/state");
    samples.push_back(milliseconds(Clock::now() - begin));
    if (done(state)) return state;
    if (Clock::now() > limit) die("setup did not end within 5 minutes: " + state.dump());
    std::this_thread::sleep_for(kPollEvery);
  }
}

void expectFinished(const nlohmann::json& state) {
  const auto& setup = state["setup"];
  if (setup["error"] != "" || setup["items"].size() != 4) die("setup failed: " + setup.dump());
  for (const auto& item : setup["items"]) {
    if (item["status"] != "done") die("setup did not finish: " + setup.dump());
  }
}

// Medians in milliseconds of a step and of what a person would run for it.
struct Timing {
  double ours;
  double baseline;
};

Timing benchWholeSetup(const std::string& binary, const std::string& standIn,
                       const test::TempDir& dir) {
  test::HttpsTestServer releases;
  const std::string ytdlp = dir / "yt-dlp_linux";
  // The stand-in's program padded to the release's size: it is only
  // fetched and checked, never run.
  std::string release = orDie(platform::readFile(standIn, 64 << 20), "reading " + standIn);
  release.resize(kYtdlpSize, '\0');
  orDie(platform::writeFile(ytdlp, release, 0755), "writing yt-dlp");
  test::HttpsTestServer::Answer answer;
  answer.file = ytdlp;
  const std::string url = setup::kYtdlpReleaseURL;
  releases.route(parseUrl(url)->path, answer);
  const std::string denoArchive = dir / "deno-release.zip";
  orDie(writeDenoLikeArchive(denoArchive, standIn), "making the runtime's archive");
  answer.file = denoArchive;
  const std::string denoUrl = setup::kDenoArchiveURL;
  releases.route(parseUrl(denoUrl)->path, answer);

  const auto transport = releases.transport();
  const std::string sources = dir / "sources.txt";
  orDie(platform::writeFile(
            sources, test::downloadSourcesText(
                         transport, {{url, release},
                                     {denoUrl, orDie(platform::readFile(denoArchive, 1ull << 30),
                                                     "reading the runtime's archive")}})),
        "writing the sources");
  // The program finds only what its sandbox's PATH holds.
  const auto linkFFmpeg = [](const test::Sandbox& sandbox) -> Result<void> {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      const std::string found = platform::findOnPath(tool);
      if (found.empty()) return fail(std::string(tool) + " is not installed");
      std::error_code ec;
      fs::create_symlink(found, fs::path(sandbox.fakeBin()) / tool, ec);
      if (ec) return fail(ec.message());
    }
    return {};
  };
  auto server =
      orDie(Server::startOrlinde(binary, {"ORL_TEST_DOWNLOAD_SOURCES=" + sources}, linkFFmpeg),
            "starting " + binary);
  const std::string token = orDie(readToken(), "reading the token");
  auto api = orDie(ApiClient::open(token), "connecting");
  auto poll = orDie(ApiClient::open(token), "connecting");
  const std::string byHand = dir / "by-hand";
  const std::string curl =
      "rm -rf " + byHand + " && mkdir " + byHand + " && curl -sS --fail --proxy http://" +
      transport.proxy + " --cacert " + transport.trustedCertificateFile + " -o " + byHand +
      "/yt-dlp " + url + " -o " + byHand + "/deno.zip " + denoUrl + " && sha256sum " + byHand +
      "/yt-dlp " + byHand + "/deno.zip && unzip -qq -o " + byHand + "/deno.zip deno -d " + byHand;

  std::vector<double> during, atRest, byHandLoad, repairs, baseline;
  // The by-hand fetch, with the state polled meanwhile: the same load on
  // the machine without a setup in the program.
  const auto fetchByHand = [&] {
    std::atomic<bool> fetching{true};
    std::exception_ptr failed;
    std::thread poller([&] {
      try {
        pollState(poll, byHandLoad, [&](const nlohmann::json&) { return !fetching.load(); });
      } catch (...) {
        failed = std::current_exception();
      }
    });
    baseline.push_back(timedCommand(curl));
    fetching = false;
    poller.join();
    if (failed) std::rethrow_exception(failed);
  };
  const auto ready = [](const nlohmann::json& s) { return s["ready"] == true; };
  auto begin = Clock::now();
  orDie(api.post("/api/agreement/accept", R"({"terms":true,"responsible":true})"), "accepting");
  expectFinished(pollState(poll, during, ready));
  const double firstRun = milliseconds(Clock::now() - begin);
  fetchByHand();

  for (int i = 0; i < kRepairs; ++i) {
    begin = Clock::now();
    orDie(api.post("/api/setup", R"({"force":true})"), "Repair tools");
    expectFinished(pollState(poll, during, ready));
    repairs.push_back(milliseconds(Clock::now() - begin));
    fetchByHand();
  }
  const std::size_t samples = during.size();
  // The same number of polls with nothing running.
  pollState(poll, atRest, [&](const nlohmann::json&) { return atRest.size() >= samples; });
  const auto seen = releases.requests();
  const auto fetched = std::ranges::count_if(
      seen, [](const auto& request) { return !request.userAgent.starts_with("curl/"); });
  if (fetched != 2 * (kRepairs + 1)) {
    die("the tools were fetched " + std::to_string(fetched) + " times by " +
        std::to_string(kRepairs + 1) + " setup runs");
  }

  char extra[96];
  std::snprintf(extra, sizeof extra, " first_run_ms=%.0f runs=%d", firstRun, kRepairs);
  printRatio("setup_linux_24MiB_and_45MB_runtime", median(repairs), median(baseline), extra);
  const auto printPolls = [](const char* name, const std::vector<double>& samples) {
    std::printf("%s p50=%.2f p99=%.2f max=%.2f samples=%zu\n", name, percentile(samples, 0.5),
                percentile(samples, 0.99), percentile(samples, 1.0), samples.size());
  };
  printPolls("state_at_rest_ms", atRest);
  printPolls("state_during_setup_ms", during);
  printPolls("state_during_curl_sha256sum_ms", byHandLoad);
  std::printf("state_p99 during_setup/at_rest=%.2f during_setup/during_curl_sha256sum=%.2f\n",
              percentile(during, 0.99) / percentile(atRest, 0.99),
              percentile(during, 0.99) / percentile(byHandLoad, 0.99));
  std::fflush(stdout);
  return {median(repairs), median(baseline)};
}

Timing benchArchiveStep(const test::TempDir& dir) {
  test::HttpsTestServer releases;
  const std::string archive = dir / "ffmpeg-build.zip";
  orDie(writeFFmpegLikeArchive(archive), "making the archive");
  const std::string digest = orDie(setup::fileSHA256(archive), "hashing the archive");
  test::HttpsTestServer::Answer answer;
  answer.file = archive;
  const std::string url = setup::kFFmpegArchiveURL;
  releases.route(parseUrl(url)->path, answer);

  std::atomic<bool> uninstalling{false};
  const auto& hosts = test::testCertificates().hosts;
  const auto client = setup::makeDownloadClient(hosts, releases.transport());
  const auto transport = releases.transport();
  std::vector<double> ours, baseline;
  for (int i = 0; i < kArchiveRuns; ++i) {
    const std::string staging = dir / ("staging" + std::to_string(i));
    const std::string byHand = dir / ("by-hand" + std::to_string(i));
    orDie(platform::createDirectories(staging), "making " + staging);
    const auto begin = Clock::now();
    orDie(setup::downloadWithClient(url, staging + "/ffmpeg.zip", digest, {}, &client,
                                    setup::DownloadGuards{uninstalling, hosts}),
          "downloading the archive");
    orDie(setup::extractFFmpegTo(staging + "/ffmpeg.zip", staging), "unpacking");
    ours.push_back(milliseconds(Clock::now() - begin));
    baseline.push_back(timedCommand(
        "mkdir -p " + byHand + " && curl -sS --fail --proxy http://" + transport.proxy +
        " --cacert " + transport.trustedCertificateFile + " -o " + byHand + "/ffmpeg.zip " + url +
        " && sha256sum " + byHand + "/ffmpeg.zip && unzip -qq -o -j " + byHand +
        "/ffmpeg.zip '*/bin/ffmpeg.exe' '*/bin/ffprobe.exe' -d " + byHand));
    fs::remove_all(staging);
    fs::remove_all(byHand);
  }
  const auto size = fs::file_size(archive);
  char extra[64];
  std::snprintf(extra, sizeof extra, " archive_bytes=%ju", static_cast<std::uintmax_t>(size));
  printRatio("ffmpeg_step_download_and_unpack", median(ours), median(baseline), extra);
  std::fflush(stdout);
  return {median(ours), median(baseline)};
}

int run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: setup_bench <orlinde-test> <fake_ytdlp>\n");
    return 2;
  }
  killServersOnSignals();
  test::TempDir dir;
  try {
    const Timing linux = benchWholeSetup(argv[1], argv[2], dir);
    const Timing archive = benchArchiveStep(dir);
    // A Windows setup does both: the whole run with the archive step in it.
    printRatio("setup_with_both_files", linux.ours + archive.ours,
               linux.baseline + archive.baseline);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "setup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
