#pragma once
// Running one job: yt-dlp with a fixed command line, its output turned into
// live updates of the job, and the outcome recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "jobs/finished_file.h"
#include "jobs/job_queue.h"
#include "tools/tool_lock.h"

namespace orl::jobs {

// yt-dlp's format sorting for a video job without a format of its own: the
// tallest picture up to the height (below 1: the tallest there is), and at
// that height H.264 video with AAC sound, which every player opens, before
// the other codecs, which are taken only when no H.264 stream exists there.
std::string videoFormatSort(int height);

// yt-dlp's arguments for the job: files go to workFolder, the finished
// file's path is printed into jobFile.
std::vector<std::string> jobArguments(const Job& j, const std::string& workFolder,
                                      const std::string& binDir, const std::string& jobFile);

// How a run ended, as far as the job's outcome depends on it.
struct RunEnd {
  int exitCode = 0;
  bool canceled = false;    // the job was cancelled meanwhile
  bool folderGone = false;  // the work folder (and the output folder) had gone at the end
  std::string lastError;    // yt-dlp's last error line, empty when it printed none
  // After a failed run: the output folder's free space, when known, and how
  // far the download got, for a conversion that failed on a full drive.
  std::optional<std::uint64_t> freeBytes;
  std::uint64_t inputBytes = 0;
  SavedFiles saved;  // after a successful run: where its files went
};

// The job's final status, with the stage, error sentence or file that
// status carries.
struct JobOutcome {
  std::string_view status;
  std::string_view stage;  // empty: the stage stays as it was
  std::string error;       // for status::error
  std::string file;        // for status::done: the saved file, empty when none
};

// A cancel wins; then a failure after the output folder went is told as
// that; then yt-dlp's last error line (or its exit status) in the user's
// words; then a file that could not be saved; else the job is done.
JobOutcome outcomeOf(const RunEnd& end);

struct RunnerTools {
  const core::Paths& paths;
  tools::ToolLock& toolLock;
  std::string outputFolder;  // read when the run starts; finished files go here
};

// Runs the job to its end and records the outcome in it; never fails.
// yt-dlp works in a private folder inside the output folder, and only
// finished files are moved out of it, under names that are free: so a file
// already in the output folder is never taken as the download's source
// (which yt-dlp would then delete after converting it), and a cancelled or
// failed run leaves no partial file behind.
void runJob(JobQueue& queue, const JobPtr& j, const RunnerTools& runner);

}  // namespace orl::jobs
