// Figures for the download jobs of the orlinde binary:
// 1. GET /api/jobs latency with 1,000 and 10,000 finished jobs in the list;
// 2. one download of a local file through orlinde against the same yt-dlp
//    command run directly;
// 3. the server's resident memory while a job's yt-dlp floods 200 MB of
//    output, in lines and as one endless line;
// 4. 200 jobs at once: time until all are done, and /api/state latency
//    meanwhile.
// Jobs run the scripted stand-in for yt-dlp, except in 2, which runs the
// machine's yt-dlp and FFmpeg against a file served on loopback.
//
// Usage: jobs_bench <path to orlinde> <path to fake_ytdlp>
// Prints one line per figure; exits 1 with a message on the first failure.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "common/result.h"
#include "job_server.h"
#include "jobs/job_runner.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "support/media_server.h"
#include "support/orlinde_instance.h"
#include "support/test_media.h"
#include "support/test_support.h"
#include "tools/child_environment.h"

namespace orl::bench {
namespace {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;
using namespace std::chrono_literals;

// 1
constexpr int kListRequests = 2000;
// A slow list must not make the run take minutes: each size gets at most
// this long, and the figures say how many requests were made.
constexpr auto kListTimeBudget = 20s;
// Checked at the 1,000-job size alone; the 10,000-job run prints its figures without a verdict.
constexpr double kListP99TargetMs = 5.0;

// 2: rounds after one warm-up of each way, alternating which goes first.
constexpr int kDownloadRounds = 4;
// The median through orlinde divided by the median run directly. With a direct median of 2000 ms,
// the median through orlinde may reach 2100 ms.
constexpr double kDownloadRatioTarget = 1.05;
// The end of a job is noticed up to about this much late, plus one list request, and that delay
// counts in orlinde's download time. Against a 2000 ms download, 10 ms is 0.5 %, well inside the 5
// % the ratio target leaves.
constexpr auto kJobPollInterval = 10ms;

// 3
constexpr long long kFloodBytes = 209715200;
// The pause between two readings, not a fixed period; a peak shorter than this can fall between
// samples.
constexpr auto kRssSampleInterval = 2ms;
// The runner keeps at most 1 MiB of a line; anything near the flood's size
// would mean output is being kept.
constexpr long kFloodGrowthLimitKiB = 32 * 1024;

// 4
constexpr int kParallelJobs = 200;
// Slept after each answer, so the real spacing is this plus the latency of the request itself.
constexpr auto kStateSampleInterval = 5ms;
// Counted from the last post. The jobs sleep 2 s each, so 200 of them run one after another would
// need 400 s and fail here.
constexpr auto kParallelLimit = 60s;

// Goes into the printed figures and nowhere else: a target that is not met leaves the exit code at
// 0, while a measurement that cannot be made ends the run with 1.
const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Turns an unreadable figure into a failure that names the process, for the idle readings a bench
// cannot do without. The samplers call the process directly instead and skip a reading that fails.
Result<long> residentKiB(const test::OrlindeInstance& process) {
  if (auto kib = process.residentKiB()) return *kib;
  return fail("cannot read the resident memory of process " + std::to_string(process.pid()));
}

// Samples the resident memory of a process on a thread of its own.
class RssSampler {
 public:
  // The thread starts in the initializer list and uses the other members at once, which works
  // because thread_ is declared last and so is initialized after them. The process is held by
  // reference and must outlive the sampler; in measureFlood the sampler is declared after the
  // server, so it is destroyed first.
  explicit RssSampler(const test::OrlindeInstance& process)
      : thread_([this, &process] {
          while (!stop_) {
            if (auto kib = process.residentKiB()) {
              // A load followed by a store is enough here, since the sampling thread is the one
              // writer of peak_.
              peak_ = std::max(peak_.load(), *kib);
              ++samples_;
            }
            std::this_thread::sleep_for(kRssSampleInterval);
          }
        }) {}
  // Covers the early returns of a bench: destroying a std::thread that is still joinable would
  // terminate the program.
  ~RssSampler() { stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing more. It waits out the current reading and sleep before
  // returning.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long peakKiB() const { return peak_; }
  long samples() const { return samples_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::atomic<long> samples_{0};
  std::thread thread_;
};

// Polls the job list until the job is no longer active; the job as last seen.
Result<nlohmann::json> waitForJobEnd(ApiClient& api, std::int64_t id, int limitSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    auto list = api.getJSON("/api/jobs");
    if (!list) return std::unexpected(list.error());
    for (const auto& j : *list) {
      if (j.value("id", std::int64_t{0}) != id) continue;
      const std::string status = j.value("status", "");
      if (status != "queued" && status != "downloading" && status != "processing") return j;
    }
    // Tested after a full look at the list, so a job that ended just before the deadline is still
    // found and there is at least one look whatever the limit.
    if (Clock::now() > deadline) {
      return fail("job " + std::to_string(id) + " did not end within " +
                  std::to_string(limitSeconds) + " s");
    }
    std::this_thread::sleep_for(kJobPollInterval);
  }
}

// The failure carries the whole job as JSON, so that whatever the server recorded about the job
// shows in the bench's message.
Result<void> expectDone(const nlohmann::json& j) {
  if (j.value("status", "") == "done") return {};
  return fail("job " + std::to_string(j.value("id", 0)) + " ended " + j.dump());
}

Result<void> writeScript(const std::string& path, const std::string& text) {
  if (auto written = platform::writeFile(path, text); !written) {
    return fail("cannot write the stand-in's script: " + written.error().message);
  }
  return {};
}

// --- 1. the job list --------------------------------------------------------

Result<void> measureListLatency(ApiClient& api, std::size_t jobs) {
  // The list must hold every job, all done, before it is timed.
  auto list = api.getJSON("/api/jobs");
  if (!list) return std::unexpected(list.error());
  // An earlier or missing job would change the size of the answer and make the figure describe
  // another list than the one named in its output line.
  if (!list->is_array() || list->size() != jobs) {
    return fail("the job list holds " + std::to_string(list->size()) + " jobs, not " +
                std::to_string(jobs));
  }
  for (const auto& j : *list) {
    if (auto done = expectDone(j); !done) return done;
  }

  // The first answers may pay for caches and buffers that later ones reuse; they would weigh on
  // p99 and max.
  for (int i = 0; i < 20; ++i) {  // warm-up, not counted
    if (auto answer = api.get("/api/jobs"); !answer) return std::unexpected(answer.error());
  }
  std::vector<double> millis;
  std::size_t bodyBytes = 0;
  const auto budgetEnd = Clock::now() + kListTimeBudget;
  // Ends at whichever comes first, the request count or the time budget. At 5 ms a request, 2000
  // requests take 10 s and the count ends it; at 50 ms, the 20 s budget ends it after about 400.
  while (static_cast<int>(millis.size()) < kListRequests && Clock::now() < budgetEnd) {
    const auto begin = Clock::now();
    auto answer = api.get("/api/jobs");
    const auto end = Clock::now();
    if (!answer) return std::unexpected(answer.error());
    // Overwritten each time, so the size printed is that of the last answer; nothing is added to
    // the list during the timing.
    bodyBytes = answer->body.size();
    millis.push_back(milliseconds(end - begin));
  }
  const double p99 = percentile(millis, 0.99);
  std::printf("jobs_list_%zu p50_ms=%.2f p99_ms=%.2f max_ms=%.2f requests=%zu body_bytes=%zu\n",
              jobs, percentile(millis, 0.5), p99, *std::max_element(millis.begin(), millis.end()),
              millis.size(), bodyBytes);
  if (jobs == 1000) {
    std::printf("target jobs_list_1000 p99 < %.0f ms: %s\n", kListP99TargetMs,
                verdict(p99 < kListP99TargetMs));
  }
  return {};
}

// Both sizes are measured on one server whose list grows, so the second fill adds to the first
// one's jobs instead of starting over.
Result<void> benchJobList(const std::string& binary, const std::string& standIn) {
  test::TempDir scratch;
  const std::string script = scratch / "script.txt";
  if (auto written = writeScript(script, "[job]\n"); !written) return written;
  auto server = standInServer(binary, standIn, script);
  if (!server) return std::unexpected(server.error());
  auto api = ApiClient::open((*server)->token);
  if (!api) return std::unexpected(api.error());

  // Passed by reference and advanced by fillJobs, so the links of the second fill carry on from
  // the first and no link is repeated.
  int nextUrl = 0;
  std::size_t inList = 0;
  for (std::size_t size : {std::size_t{1000}, std::size_t{10000}}) {
    const auto begin = Clock::now();
    // The sizes are totals, and the difference is what gets added: 1000 - 0 = 1000 jobs at first,
    // then 10000 - 1000 = 9000.
    if (auto filled = fillJobs(*api, static_cast<int>(size - inList), nextUrl); !filled) {
      return filled;
    }
    std::printf("jobs_fill added=%zu seconds=%.1f\n", size - inList,
                milliseconds(Clock::now() - begin) / 1000.0);
    inList = size;
    if (auto measured = measureListLatency(*api, size); !measured) return measured;
  }
  return {};
}

// --- 2. one real download ----------------------------------------------------

// Makes a test-pattern MP4 of some tens of MB (lossless H.264 and AAC).
Result<std::uintmax_t> makeLargeClip(const std::string& file) {
  const std::string ffmpeg = test::ffmpegProgram();
  if (ffmpeg.empty()) return fail("ffmpeg is not on PATH");
  // Quantizer 0 makes the H.264 stream lossless, which is what makes 20 seconds of a synthetic
  // picture large; the ultrafast preset keeps the encoding short. With faststart the index is
  // moved to the front of the file, and with -v error the captured output holds little but the
  // reason for a failure.
  auto made = test::runTool(ffmpeg, {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1280x720:rate=25",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100",
                                     "-t",
                                     "20",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-qp",
                                     "0",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-movflags",
                                     "+faststart",
                                     file});
  if (!made) return fail("ffmpeg could not be run: " + made.error().message);
  if (made->exitCode != 0) return fail("ffmpeg failed: " + made->output.substr(0, 500));
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error) return fail("ffmpeg made no file");
  return size;
}

// The value of NAME in a NAME=value list; empty when absent.
std::string entryOf(const std::vector<std::string>& environment, const std::string& name) {
  std::string found;
  for (const auto& entry : environment) {
    // The length test keeps the index of the '=' test inside the string, and the '=' test stops a
    // longer name from matching: PATHEXT=x is not taken for PATH.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

// The job's yt-dlp command, with the environment a job gets, run directly
// into a fresh folder; the time from start to exit.
Result<Clock::duration> directDownload(const JobServer& server, const std::string& url, int run) {
  const std::string work = server.server->sandbox().path("direct-" + std::to_string(run));
  const std::string jobFile = work + ".txt";
  if (auto made = platform::createDirectories(work); !made) return std::unexpected(made.error());

  jobs::Job j;
  j.url = url;
  j.mode = "video";
  // Built by the same function as the server's own jobs, with the same mode and bin folder, so the
  // two ways differ in what orlinde adds and not in what yt-dlp is asked to do. The path of the
  // saved file is later read back from jobFile.
  const auto args = jobs::jobArguments(j, work, server.paths.binDir, jobFile);
  const auto& serverEnvironment = server.server->environment();
  platform::StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  options.mergeError = true;
  // Derived from the environment the server was started with, not from the bench's own, so that
  // yt-dlp finds the same programs and settings as it would in a job.
  options.environment = tools::childEnvFor(pn::native(), serverEnvironment, server.paths.appDir,
                                           server.paths.binDir, entryOf(serverEnvironment, "PATH"));

  const auto begin = Clock::now();
  auto process = platform::startProcess(server.paths.ytdlp, args, options);
  if (!process) return fail("cannot start yt-dlp: " + process.error().message);
  std::string output;
  // The output must be drained while the process runs: once the pipe is full, yt-dlp would block
  // on writing and wait() would not return. The thread ends at end of output or on a read error.
  std::thread reader([&] {
    char chunk[16384];
    for (;;) {
      auto n = process->readOutput(std::span<char>(chunk));
      if (!n || *n == 0) break;
      output.append(chunk, *n);
    }
  });
  const int exitCode = process->wait();
  // output belongs to the reader until this join; reading it earlier would be a data race. The
  // join is inside the timed span, so the time covers the output being read to its end.
  reader.join();
  const auto took = Clock::now() - begin;

  auto printed = platform::readFile(jobFile, 1 << 20);
  std::string file = printed ? *printed : "";
  while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
  std::error_code error;
  // On failure file_size returns the largest value of its type, which passes the > 0 test, so the
  // error code has to be checked as well. This must happen before the folder is removed below.
  const bool saved = !file.empty() && fs::file_size(file, error) > 0 && !error;
  (void)platform::removeTree(work);
  (void)platform::removeFile(jobFile);
  // An exit code of 0 is not enough, since a run that saved nothing would look fast. The message
  // keeps the last 800 bytes of output, where the cause of a failure usually stands: of 1000 bytes
  // it skips the first 200.
  if (exitCode != 0 || !saved) {
    return fail("yt-dlp run directly ended with " + std::to_string(exitCode) +
                (saved ? "" : " and saved no file") + ": " +
                output.substr(output.size() > 800 ? output.size() - 800 : 0));
  }
  return took;
}

// POST /api/download until the job is seen done; the file is removed after.
Result<Clock::duration> orlindeDownload(ApiClient& api, const std::string& url) {
  const auto begin = Clock::now();
  auto id = api.download(downloadBody(url));
  if (!id) return std::unexpected(id.error());
  auto ended = waitForJobEnd(api, *id, 120);
  const auto took = Clock::now() - begin;
  if (!ended) return std::unexpected(ended.error());
  if (auto done = expectDone(*ended); !done) return std::unexpected(done.error());
  const std::string file = ended->value("file", "");
  std::error_code error;
  if (file.empty() || fs::file_size(file, error) == 0 || error) {
    return fail("the finished job names no saved file: " + ended->dump());
  }
  (void)platform::removeFile(file);
  // Emptying the list gives each run the same short answer to poll; otherwise the list would grow
  // by one job per run.
  if (auto cleared = api.post("/api/jobs/clear", "{}"); !cleared) {
    return std::unexpected(cleared.error());
  }
  return took;
}

Result<void> benchRealDownload(const std::string& binary) {
  // A missing tool skips this part and counts as success, so the benches after it still run on a
  // machine without yt-dlp or FFmpeg.
  for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"}) {
    if (platform::findOnPath(tool).empty()) {
      std::printf("download skipped: %s is not on PATH\n", tool);
      return {};
    }
  }
  // Declared before the media server that serves it, so the folder outlives the server when both
  // are destroyed at the end.
  test::TempDir media;
  auto bytes = makeLargeClip(media / "pattern.mp4");
  if (!bytes) return std::unexpected(bytes.error());
  test::MediaServer files(media.path());
  const std::string url = files.url("pattern.mp4");

  auto server = JobServer::start(binary, realTools());
  if (!server) return std::unexpected(server.error());
  auto api = ApiClient::open((*server)->token);
  if (!api) return std::unexpected(api.error());

  std::vector<double> throughOrlinde, direct;
  int run = 0;
  for (int round = -1; round < kDownloadRounds; ++round) {  // round -1 warms both up
    // In C++ -1 % 2 is -1, so the warm-up round starts with the direct way; rounds 0 and 2 start
    // with orlinde, 1 and 3 with the direct run. Going first is thus shared evenly among the
    // counted rounds.
    const bool orlindeFirst = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      // True for the first turn when orlinde goes first and for the second turn when it does not.
      // Round 1: turn 0 gives true == false, the direct run; turn 1 gives false == false, orlinde.
      const bool viaOrlinde = (turn == 0) == orlindeFirst;
      auto took = viaOrlinde ? orlindeDownload(*api, url) : directDownload(**server, url, run++);
      if (!took) return std::unexpected(took.error());
      // The warm-up is checked for failure like the others but its time is dropped, leaving four
      // samples for each way.
      if (round >= 0) (viaOrlinde ? throughOrlinde : direct).push_back(milliseconds(*took));
    }
  }
  const double viaMedian = percentile(throughOrlinde, 0.5);
  const double directMedian = percentile(direct, 0.5);
  const double ratio = viaMedian / directMedian;
  std::printf("download_orlinde_ms median=%.0f min=%.0f max=%.0f runs=%d file_bytes=%ju\n",
              viaMedian, *std::min_element(throughOrlinde.begin(), throughOrlinde.end()),
              *std::max_element(throughOrlinde.begin(), throughOrlinde.end()), kDownloadRounds,
              *bytes);
  std::printf("download_direct_ms median=%.0f min=%.0f max=%.0f runs=%d\n", directMedian,
              *std::min_element(direct.begin(), direct.end()),
              *std::max_element(direct.begin(), direct.end()), kDownloadRounds);
  std::printf("download_ratio orlinde/direct=%.3f (target <= %.2f: %s)\n", ratio,
              kDownloadRatioTarget, verdict(ratio <= kDownloadRatioTarget));
  return {};
}

// --- 3. memory under a flood of output --------------------------------------

Result<void> measureFlood(const std::string& binary, const std::string& standIn, bool raw) {
  test::TempDir scratch;
  const std::string script = scratch / "script.txt";
  // With raw the same number of bytes comes without line ends, which tests the limit on a single
  // line; without it, the test is of many lines adding up.
  const std::string flood = "flood " + std::to_string(kFloodBytes) + (raw ? " raw" : "");
  if (auto written = writeScript(script, "[job]\n" + flood + "\nexit 0\n"); !written) {
    return written;
  }
  auto server = standInServer(binary, standIn, script);
  if (!server) return std::unexpected(server.error());
  auto api = ApiClient::open((*server)->token);
  if (!api) return std::unexpected(api.error());

  // Idle figure: after a few calls, once the server has settled.
  for (int i = 0; i < 20; ++i) {
    if (auto answer = api->get("/api/jobs"); !answer) return std::unexpected(answer.error());
  }
  std::this_thread::sleep_for(300ms);
  // Taken before the sampler starts and the job is posted, as it is the base the growth is
  // reckoned from.
  auto idle = residentKiB((*server)->server->process());
  if (!idle) return std::unexpected(idle.error());

  RssSampler sampler((*server)->server->process());
  const auto begin = Clock::now();
  auto id = api->download(downloadBody("https://example.com/flood"));
  if (!id) return std::unexpected(id.error());
  auto ended = waitForJobEnd(*api, *id, 120);
  const auto took = Clock::now() - begin;
  // Stopped before anything is read from it, so the peak and the sample count printed are final
  // and belong together.
  sampler.stop();
  if (!ended) return std::unexpected(ended.error());
  if (auto done = expectDone(*ended); !done) return done;

  // With idle at 20000 KiB and a peak of 30000 KiB the growth is 10000 KiB, under the limit of
  // 32768. Keeping the whole flood would add about 204800 KiB.
  const long growth = sampler.peakKiB() - *idle;
  std::printf(
      "flood_%s_rss_kib idle=%ld peak=%ld growth=%ld seconds=%.2f samples=%ld "
      "(bounded, growth < %ld: %s)\n",
      raw ? "one_line" : "lines", *idle, sampler.peakKiB(), growth, milliseconds(took) / 1000.0,
      sampler.samples(), kFloodGrowthLimitKiB, verdict(growth < kFloodGrowthLimitKiB));
  return {};
}

Result<void> benchFlood(const std::string& binary, const std::string& standIn) {
  for (bool raw : {false, true}) {
    if (auto measured = measureFlood(binary, standIn, raw); !measured) return measured;
  }
  return {};
}

// --- 4. many jobs at once ----------------------------------------------------

// GET /api/state every few ms on a connection of its own, noting each
// latency, until the jobs that were posted have all ended.
class StateSampler {
 public:
  // Takes the client by value because it holds one connection, which must not carry the posting
  // loop's requests at the same time. The thread uses the other members at once and so must stay
  // the last one declared. The process is held by reference and has to outlive the sampler.
  StateSampler(ApiClient api, const test::OrlindeInstance& process)
      : api_(std::move(api)), thread_([this, &process] { run(process); }) {}
  ~StateSampler() { stop(); }

  void postsSent() { postsSent_ = true; }
  bool finished() const { return finished_; }
  // Holds the epoch value until an idle answer has been seen, so it means something only once
  // finished() is true and error() is empty.
  Clock::time_point idleAt() const {
    std::lock_guard lock(mutex_);
    return idleAt_;
  }
  // The flag is looked at between requests, so the call can last as long as one request and one
  // sleep. The join is also what makes the plain members below readable from the caller's thread.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After stop().
  const std::vector<double>& latencies() const { return millis_; }
  const std::string& error() const { return error_; }
  long peakKiB() const { return peakKiB_; }

 private:
  void run(const test::OrlindeInstance& process) {
    while (!stop_) {
      // Read before the request on purpose. Read afterwards, an answer of 0 given before the first
      // job was posted could meet a flag set in the meantime, and the run would be declared idle
      // with jobs still going. In this order the answer was asked for after the last post.
      const bool afterPosts = postsSent_;
      const auto begin = Clock::now();
      auto active = api_.activeJobs();
      const auto end = Clock::now();
      if (!active) {
        error_ = active.error().message;
        // A failed request also counts as finished, so the waiting loop ends at once instead of
        // running to its deadline; error_ is set first, and the caller tells the two cases apart
        // by it.
        finished_ = true;
        return;
      }
      millis_.push_back(milliseconds(end - begin));
      if (auto kib = process.residentKiB()) peakKiB_ = std::max(peakKiB_, *kib);
      if (afterPosts && *active == 0) {
        {
          std::lock_guard lock(mutex_);
          // The time the answer arrived, taken before the memory reading, so that reading does not
          // lengthen the reported total.
          idleAt_ = end;
        }
        finished_ = true;
        return;
      }
      std::this_thread::sleep_for(kStateSampleInterval);
    }
  }

  ApiClient api_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> postsSent_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  Clock::time_point idleAt_{};
  // This vector, error_ and peakKiB_ have no lock: the thread alone writes them, and others may
  // read them after stop().
  std::vector<double> millis_;
  std::string error_;
  long peakKiB_ = 0;
  std::thread thread_;
};

Result<void> benchManyJobs(const std::string& binary, const std::string& standIn) {
  test::TempDir scratch;
  const std::string script = scratch / "script.txt";
  // One progress line, then two seconds of sleep, so that the jobs overlap and the server has many
  // children alive while /api/state is timed.
  if (auto written = writeScript(script,
                                 "[job]\nprint PROG| 50.0%|1MiB/s|00:01|5|10|NA\n"
                                 "sleep 2000\nexit 0\n");
      !written) {
    return written;
  }
  auto server = standInServer(binary, standIn, script);
  if (!server) return std::unexpected(server.error());
  auto api = ApiClient::open((*server)->token);
  if (!api) return std::unexpected(api.error());
  auto samplerApi = ApiClient::open((*server)->token);
  if (!samplerApi) return std::unexpected(samplerApi.error());
  auto idle = residentKiB((*server)->server->process());
  if (!idle) return std::unexpected(idle.error());

  // Started before the first post, so the latencies cover the time when jobs are being added as
  // well as when they run.
  StateSampler sampler(std::move(*samplerApi), (*server)->server->process());
  const auto begin = Clock::now();
  for (int i = 0; i < kParallelJobs; ++i) {
    auto id = api->download(downloadBody("https://example.com/p" + std::to_string(i)));
    if (!id) return std::unexpected(id.error());
  }
  const auto postsTook = Clock::now() - begin;
  // Must follow the last successful post: from here on the sampler may take an active count of 0
  // as the end.
  sampler.postsSent();
  const auto deadline = Clock::now() + kParallelLimit;
  while (!sampler.finished() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  sampler.stop();
  // Checked ahead of finished(), which is true after a failed request too; without this order a
  // lost connection would pass as all jobs done.
  if (!sampler.error().empty()) return fail("while the jobs ran, " + sampler.error());
  if (!sampler.finished()) {
    return fail("the " + std::to_string(kParallelJobs) + " jobs were not all done within " +
                std::to_string(kParallelLimit.count()) + " s");
  }
  // Runs from before the first post to the first idle answer, so it includes the time spent
  // posting and cannot fall much below the 2 s each job sleeps.
  const auto allDone = sampler.idleAt() - begin;

  auto list = api->getJSON("/api/jobs");
  if (!list) return std::unexpected(list.error());
  const auto done = std::count_if(list->begin(), list->end(),
                                  [](const auto& j) { return j.value("status", "") == "done"; });
  // No active jobs does not mean success, since failed jobs are inactive too. The server began
  // with an empty list, so its size must be exactly the number posted.
  if (list->size() != static_cast<std::size_t>(kParallelJobs) || done != kParallelJobs) {
    return fail(std::to_string(done) + " of " + std::to_string(list->size()) +
                " jobs ended done, expected all " + std::to_string(kParallelJobs));
  }
  const auto& millis = sampler.latencies();
  std::printf(
      "parallel_%d all_done_s=%.2f (each job sleeps 2 s) posts_s=%.2f done=%ld "
      "peak_rss_kib=%ld idle_rss_kib=%ld\n",
      kParallelJobs, milliseconds(allDone) / 1000.0, milliseconds(postsTook) / 1000.0,
      static_cast<long>(done), sampler.peakKiB(), *idle);
  std::printf("parallel_%d_state p50_ms=%.2f p99_ms=%.2f max_ms=%.2f samples=%zu\n", kParallelJobs,
              percentile(millis, 0.5), percentile(millis, 0.99),
              *std::max_element(millis.begin(), millis.end()), millis.size());
  return {};
}

// Returns 2 for wrong usage and 1 for a failure. The benches run one after another, and each ends
// its server on return, which frees the fixed port for the next.
int run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <path to orlinde> <path to fake_ytdlp>\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const std::string standIn = argv[2];
  std::error_code error;
  for (const auto& file : {binary, standIn}) {
    if (!fs::is_regular_file(file, error)) {
      std::fprintf(stderr, "jobs_bench: no program at %s\n", file.c_str());
      return 1;
    }
  }
  // Checked up front because orlinde listens on a fixed port: a program already there would keep
  // the benches' own servers from starting.
  if (!test::portFree(kPort)) {
    std::fprintf(stderr,
                 "jobs_bench: port %u is already in use on 127.0.0.1; stop the program "
                 "holding it first\n",
                 static_cast<unsigned>(kPort));
    return 1;
  }
  // Installed before any server exists, so that an interrupted run does not leave one behind
  // holding the port.
  killServersOnSignals();
  // Line buffering makes each figure appear as soon as it is printed even when the output goes to
  // a file or pipe, and keeps the earlier figures if the run is cut short.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const std::pair<const char*, std::function<Result<void>()>> benches[] = {
      {"job list", [&] { return benchJobList(binary, standIn); }},
      {"real download", [&] { return benchRealDownload(binary); }},
      {"output flood", [&] { return benchFlood(binary, standIn); }},
      {"200 jobs at once", [&] { return benchManyJobs(binary, standIn); }},
  };
  for (const auto& [name, bench] : benches) {
    if (auto done = bench(); !done) {
      std::fprintf(stderr, "jobs_bench: %s: %s\n", name, done.error().message.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
