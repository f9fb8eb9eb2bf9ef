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
  char chunk[16384];
  while (true) {
    auto n = process.readOutput(std::span<char>(chunk));
    if (!n || *n == 0) break;
    lines.feed(std::string_view(chunk, *n));
  }
  lines.finish();
}

}  // namespace

std::string videoFormatSort(int height) {
  const std::string resolution = height < 1 ? "res" : "res:" + std::to_string(height);
  return resolution + ",vcodec:h264,acodec:aac";
}

std::string exitDescription(int code) {
  const auto value = static_cast<std::uint32_t>(code);
  if (value < 65536) return "exit status " + std::to_string(code);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t v = value; v != 0; v >>= 4) hex.insert(hex.begin(), kDigits[v & 0xf]);
  return "exit status 0x" + hex;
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

void runJob(JobQueue& queue, const JobPtr& j, const RunnerTools& tools) {
  auto created = createJobFile();
  if (!created) {
    queue.setJob(j, [](Job& x) {
      x.status = status::error;
      x.error = "Could not create a temporary job file.";
    });
    return;
  }
  // Held while the run lasts and deleted on every way out of it.
  platform::HeldFile jobFile = std::move(*created);
  auto work = WorkFolder::create(tools.outputFolder);
  if (!work) {
    queue.setJob(j, [&](Job& x) {
      x.status = status::error;
      x.error = plainSentence("Could not write to the download folder: " + work.error().message);
    });
    return;
  }
  // Held until releaseRun, which lets it go before the files are removed.
  std::shared_lock toolLock(tools.toolLock);

  Job request;
  queue.setJob(j, [&](Job& x) { request = x; });
  const std::vector<std::string> args =
      jobArguments(request, work->path(), tools.paths.binDir, jobFile.path());
  platform::StartOptions options;
  options.hidden = true;
  options.endsWithProgram = true;
  options.environment = orl::tools::childEnv(tools.paths);
  options.captureOutput = true;
  options.mergeError = true;

  // Started under the jobs mutex, so a cancel sees either a queued job
  // without a process or a downloading one whose process it can end.
  std::shared_ptr<platform::Process> process;
  std::optional<std::string> startFailure;
  queue.setJob(j, [&](Job& x) {
    if (x.canceled) return;
    auto started = platform::startProcess(tools.paths.ytdlp, args, options);
    if (!started) {
      startFailure = "Could not start yt-dlp: " + started.error().message;
      return;
    }
    x.status = status::downloading;
    x.stage = stage::starting;
    process = std::make_shared<platform::Process>(std::move(*started));
    x.process = process;
  });
  // The tool lock goes first, then the job file and the work folder, all
  // before the page can see the run ended.
  auto releaseRun = [&] {
    toolLock.unlock();
    jobFile.remove();
    work->remove();
  };
  if (startFailure) {
    // The job stays queued (never "downloading") until its files are gone.
    releaseRun();
    queue.setJob(j, [&](Job& x) {
      if (x.canceled) return;
      x.status = status::error;
      x.stage = stage::starting;
      x.error = *startFailure;
    });
  }
  if (!process) return;

  OutputReader reader(queue, j);
  std::string why;
  auto readerTask = startJoinable([&] { readOutput(*process, reader); }, &why);
  if (!readerTask) {
    // Nobody could read its output: end yt-dlp rather than let it block.
    process->killTree();
    (void)process->wait();
    releaseRun();
    queue.setJob(j, [&](Job& x) {
      x.process.reset();
      x.status = status::error;
      x.error = "Could not start yt-dlp: " + why;
    });
    return;
  }
  const int exitCode = process->wait();
  // What yt-dlp left running would hold its output open (and the reader
  // with it) or outlive the run: it ends with the run.
  process->killTree();
  readerTask->join();

  // Looked at before the work folder goes: when the output folder was
  // deleted meanwhile, yt-dlp's own words would only confuse; and what a
  // failed conversion left in the work folder still takes its room.
  const bool folderGone = !platform::pathExists(work->path());
  std::optional<std::uint64_t> freeBytes;
  if (exitCode != 0) {
    if (auto space = platform::freeSpace(tools.outputFolder)) freeBytes = *space;
  }

  // A successful run's finished files all go to the output folder, even
  // when the job file names none of them or a cancel came too late.
  SavedFiles saved;
  if (exitCode == 0) saved = work->saveFiles(tools.outputFolder, namedPaths(jobFile.path()));
  releaseRun();
  queue.setJob(j, [&](Job& x) {
    x.process.reset();
    x.speed.clear();
    x.eta.clear();
    if (x.canceled) {
      x.status = status::canceled;
      x.stage = stage::canceled;
    } else if ((exitCode != 0 || saved.failure) && folderGone) {
      x.status = status::error;
      x.error = std::string(kFolderGone);
    } else if (exitCode != 0) {
      const std::string reason =
          reader.lastError().empty() ? exitDescription(exitCode) : reader.lastError();
      const auto input = static_cast<std::uint64_t>(std::max(x.downloadedBytes, x.totalBytes));
      x.status = status::error;
      x.error = orl::tools::userSentenceAfterRun(withoutWorkFolders(reason), freeBytes, input);
    } else if (saved.failure) {
      x.status = status::error;
      x.error = plainSentence("Could not save the file in the download folder: " + *saved.failure) +
                " It was kept in " + saved.keptIn + ".";
    } else {
      x.status = status::done;
      x.stage = stage::finished;
      x.percent = 100;
      x.file = saved.file;
      if (!saved.file.empty()) x.title = fileNameWithoutExtension(saved.file);
    }
  });
}

}  // namespace orl::jobs
