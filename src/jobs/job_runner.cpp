#include "jobs/job_runner.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "common/task.h"
#include "common/text.h"
#include "jobs/finished_file.h"
#include "jobs/job_file.h"
#include "jobs/output_lines.h"
#include "jobs/work_folder.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "platform/volumes.h"
#include "tools/child_environment.h"
#include "tools/tool_run.h"
#include "tools/user_sentence.h"

namespace orl::jobs {
namespace {

constexpr std::string_view kProgressTemplate =
    "download:PROG|%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s|"
    "%(progress.downloaded_bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s";

// The paths yt-dlp printed into the job file, one per finished file: its
// non-empty lines, trimmed (none when it cannot be read).
std::vector<std::string> namedPaths(const std::string& jobFile) {
  auto content = platform::readFile(jobFile, 1 << 20);
  if (!content) return {};
  std::vector<std::string> paths;
  LineSplitter lines([&](std::string_view line) {
    if (std::string trimmed = trimSpace(line); !trimmed.empty())
      paths.push_back(std::move(trimmed));
  });
  lines.feed(*content);
  lines.finish();
  return paths;
}

// Turns each output line into a change of the job; remembers the last
// error line's text.
class OutputReader {
 public:
  OutputReader(JobQueue& queue, JobPtr j) : queue_(queue), job_(std::move(j)) {}

  void apply(std::string_view raw) {
    std::string_view line = raw;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const OutputLine meaning = classifyLine(line);
    if (const auto* p = std::get_if<ProgressLine>(&meaning)) {
      queue_.setJob(job_, [&](Job& x) {
        x.status = status::downloading;
        x.stage = stage::downloading;
        x.percent = p->percent;
        x.speed = p->speed;
        x.eta = p->eta;
        x.downloadedBytes = p->downloadedBytes;
        x.totalBytes = p->totalBytes;
      });
    } else if (const auto* pp = std::get_if<PostProcessingLine>(&meaning)) {
      queue_.setJob(job_, [&](Job& x) {
        x.status = status::processing;
        x.stage = pp->stage;
        x.speed.clear();
        x.eta.clear();
      });
    } else if (const auto* d = std::get_if<DestinationLine>(&meaning)) {
      queue_.setJob(job_, [&](Job& x) {
        if (x.title.empty() || x.title == x.url) x.title = d->name;
      });
    } else if (const auto* e = std::get_if<ErrorLine>(&meaning)) {
      lastError_ = e->text;
    }
  }

  const std::string& lastError() const { return lastError_; }

 private:
  JobQueue& queue_;
  JobPtr job_;
  std::string lastError_;
};

constexpr std::string_view kFolderGone =
    "The download folder was deleted or moved during the download. Press Retry to download "
    "again.";

// A failure of our own, in the words userSentence gives (a full disk) and
// without the hidden work folder's name.
std::string plainSentence(const std::string& text) {
  return tools::userSentence(withoutWorkFolders(text));
}

void readOutput(platform::Process& process, OutputReader& reader) {
  LineSplitter lines([&](std::string_view line) { reader.apply(line); });
  tools::readToEnd(process, tools::Stream::output,
                   [&](std::string_view chunk) { lines.feed(chunk); });
  lines.finish();
}

// What a run holds while it lasts: the job file, the private work folder
// and the shared tool lock.
struct RunHolds {
  platform::HeldFile jobFile;
  WorkFolder work;
  std::shared_lock<tools::ToolLock> toolLock;

  // The tool lock goes first, then the job file and the work folder, all
  // before the page can see the run ended.
  void release() {
    toolLock.unlock();
    jobFile.remove();
    work.remove();
  }
};

// Makes the run's job file and work folder, then takes the tool lock; when
// a file cannot be made the job records why and there is no run.
std::optional<RunHolds> holdRun(JobQueue& queue, const JobPtr& j, const RunnerTools& runner) {
  auto created = createJobFile();
  if (!created) {
    queue.setJob(j, [](Job& x) {
      x.status = status::error;
      x.error = "Could not create a temporary job file.";
    });
    return std::nullopt;
  }
  auto work = WorkFolder::create(runner.outputFolder);
  if (!work) {
    queue.setJob(j, [&](Job& x) {
      x.status = status::error;
      x.error = plainSentence("Could not write to the download folder: " + work.error().message);
    });
    return std::nullopt;
  }
  return RunHolds{std::move(*created), std::move(*work), std::shared_lock(runner.toolLock)};
}

struct StartedYtdlp {
  // None when the job was cancelled first or yt-dlp did not start.
  std::shared_ptr<platform::Process> process;
  std::optional<std::string> failure;  // why it did not start
};

// Starts yt-dlp under the jobs mutex, so a cancel sees either a queued job
// without a process or a downloading one whose process it can end.
StartedYtdlp startYtdlp(JobQueue& queue, const JobPtr& j, const RunnerTools& runner,
                        const RunHolds& holds) {
  Job request;
  queue.setJob(j, [&](Job& x) { request = x; });
  const std::vector<std::string> args =
      jobArguments(request, holds.work.path(), runner.paths.binDir, holds.jobFile.path());
  platform::StartOptions options;
  options.hidden = true;
  options.endsWithProgram = true;
  options.environment = tools::childEnv(runner.paths);
  options.captureOutput = true;
  options.mergeError = true;

  StartedYtdlp started;
  queue.setJob(j, [&](Job& x) {
    if (x.canceled) return;
    auto child = platform::startProcess(runner.paths.ytdlp, args, options);
    if (!child) {
      started.failure = "Could not start yt-dlp: " + child.error().message;
      return;
    }
    x.status = status::downloading;
    x.stage = stage::starting;
    started.process = std::make_shared<platform::Process>(std::move(*child));
    x.process = started.process;
  });
  return started;
}

// Reads yt-dlp's output into the job on a thread of its own until yt-dlp
// and what it left running have ended: its exit code. When nobody could
// read the output, yt-dlp is ended rather than left to block, the run let
// go and the job records why: no exit code.
std::optional<int> awaitYtdlp(JobQueue& queue, const JobPtr& j, platform::Process& process,
                              OutputReader& reader, RunHolds& holds) {
  std::string why;
  auto readerTask = startJoinable([&] { readOutput(process, reader); }, &why);
  if (!readerTask) {
    process.killTree();
    (void)process.wait();
    holds.release();
    queue.setJob(j, [&](Job& x) {
      x.process.reset();
      x.status = status::error;
      x.error = "Could not start yt-dlp: " + why;
    });
    return std::nullopt;
  }
  const int exitCode = process.wait();
  // What yt-dlp left running would hold its output open (and the reader
  // with it) or outlive the run: it ends with the run.
  process.killTree();
  readerTask->join();
  return exitCode;
}

// Saves a successful run's files, lets the run go and records the job's end.
void finishRun(JobQueue& queue, const JobPtr& j, const RunnerTools& runner, RunHolds& holds,
               int exitCode, const std::string& lastError) {
  RunEnd end{.exitCode = exitCode, .lastError = lastError};
  // Looked at before the work folder goes: when the output folder was
  // deleted meanwhile, yt-dlp's own words would only confuse; and what a
  // failed conversion left in the work folder still takes its room.
  end.folderGone = !platform::pathExists(holds.work.path());
  if (exitCode != 0) {
    if (auto space = platform::freeSpace(runner.outputFolder)) end.freeBytes = *space;
  }
  // A successful run's finished files all go to the output folder, even
  // when the job file names none of them or a cancel came too late.
  if (exitCode == 0) {
    end.saved = holds.work.saveFiles(runner.outputFolder, namedPaths(holds.jobFile.path()));
  }
  holds.release();
  queue.setJob(j, [&](Job& x) {
    end.canceled = x.canceled;
    end.inputBytes = static_cast<std::uint64_t>(std::max(x.downloadedBytes, x.totalBytes));
    const JobOutcome outcome = outcomeOf(end);
    x.process.reset();
    x.speed.clear();
    x.eta.clear();
    x.status = outcome.status;
    if (!outcome.stage.empty()) x.stage = outcome.stage;
    if (outcome.status == status::error) x.error = outcome.error;
    if (outcome.status == status::done) {
      x.percent = 100;
      x.file = outcome.file;
      if (!outcome.file.empty()) x.title = fileNameWithoutExtension(outcome.file);
    }
  });
}

}  // namespace

std::string videoFormatSort(int height) {
  const std::string resolution = height < 1 ? "res" : "res:" + std::to_string(height);
  return resolution + ",vcodec:h264,acodec:aac";
}

std::vector<std::string> jobArguments(const Job& j, const std::string& workFolder,
                                      const std::string& binDir, const std::string& jobFile) {
  std::vector<std::string> args = {
      "--ignore-config",
      "--no-playlist",
      "--newline",
      "--no-colors",
      "--retries",
      "10",
      "--fragment-retries",
      "10",
      "--file-access-retries",
      "3",
      "--add-metadata",
      "--embed-thumbnail",
      "--convert-thumbnails",
      "jpg",
      "--ffmpeg-location",
      binDir,
      "--progress-template",
      std::string(kProgressTemplate),
      "--print-to-file",
      "after_move:filepath",
      jobFile,
      "--output",
      pathnames::join(workFolder, "%(title)s.%(ext)s"),
  };
  if (j.mode == "mp3") {
    args.insert(args.end(), {"-x", "--audio-format", "mp3", "--audio-quality", "0"});
  } else {
    // A format the page names goes to yt-dlp as it is.
    if (j.format.empty()) {
      args.insert(args.end(), {"-f", "bv*+ba/b", "-S", videoFormatSort(j.height)});
    } else {
      args.insert(args.end(), {"-f", j.format});
    }
    args.insert(args.end(), {"--merge-output-format", "mp4"});
  }
  args.insert(args.end(), {"--", j.url});
  return args;
}

JobOutcome outcomeOf(const RunEnd& end) {
  if (end.canceled) return {.status = status::canceled, .stage = stage::canceled};
  const bool failed = end.exitCode != 0 || end.saved.failure;
  if (failed && end.folderGone) return {.status = status::error, .error = std::string(kFolderGone)};
  if (end.exitCode != 0) {
    const std::string reason =
        end.lastError.empty() ? tools::exitDescription(end.exitCode) : end.lastError;
    return {.status = status::error,
            .error = tools::userSentenceAfterRun(withoutWorkFolders(reason), end.freeBytes,
                                                 end.inputBytes)};
  }
  if (end.saved.failure) {
    return {.status = status::error,
            .error = plainSentence("Could not save the file in the download folder: " +
                                   *end.saved.failure) +
                     " It was kept in " + end.saved.keptIn + "."};
  }
  return {.status = status::done, .stage = stage::finished, .file = end.saved.file};
}

void runJob(JobQueue& queue, const JobPtr& j, const RunnerTools& runner) {
  std::optional<RunHolds> holds = holdRun(queue, j, runner);
  if (!holds) return;
  const StartedYtdlp started = startYtdlp(queue, j, runner, *holds);
  if (started.failure) {
    // The job stays queued (never "downloading") until its files are gone.
    holds->release();
    queue.setJob(j, [&](Job& x) {
      if (x.canceled) return;
      x.status = status::error;
      x.stage = stage::starting;
      x.error = *started.failure;
    });
  }
  if (!started.process) return;
  OutputReader reader(queue, j);
  const std::optional<int> exitCode = awaitYtdlp(queue, j, *started.process, reader, *holds);
  if (exitCode) finishRun(queue, j, runner, *holds, *exitCode, reader.lastError());
}

}  // namespace orl::jobs
