#pragma once
// Running one job: yt-dlp with a fixed command line, its output turned into
// live updates of the job, and the outcome recorded.

#include <string>
#include <vector>

#include "core/paths.h"
#include "jobs/job_queue.h"
#include "tools/tool_lock.h"

namespace orl::jobs {

// yt-dlp's format sorting for a video job without a format of its own: the
// tallest picture up to the height (below 1: the tallest there is), and at
// that height H.264 video with AAC sound, which every player opens, before
// the other codecs, which are taken only when no H.264 stream exists there.
std::string videoFormatSort(int height);

// "exit status N", or "exit status 0x..." for codes of 65536 and above
// (Windows status codes such as 0xc0000005).
std::string exitDescription(int code);

// yt-dlp's arguments for the job: files go to workFolder, the finished
// file's path is printed into jobFile.
std::vector<std::string> jobArguments(const Job& j, const std::string& workFolder,
                                      const std::string& binDir, const std::string& jobFile);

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
void runJob(JobQueue& queue, const JobPtr& j, const RunnerTools& tools);

}  // namespace orl::jobs
