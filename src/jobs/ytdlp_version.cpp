#include "jobs/ytdlp_version.h"

#include "common/text.h"
#include "jobs/child_process.h"
#include "jobs/tool_run.h"

namespace orl::jobs {

std::string YtdlpVersion::ytdlpVersion(bool force) {
  std::lock_guard lock(mutex_);
  if (!cache_.empty() && !force) return cache_;
  const auto now = std::chrono::steady_clock::now();
  if (!force && failedAt_ && now - *failedAt_ < timings_.retryAfter) return cache_;
  const ToolRun run = runTool(paths_.ytdlp, {"--ignore-config", "--version"}, childEnv(paths_),
                              1024, 4096, timings_.runLimit);
  if (run.started && !run.timedOut && run.exitCode == 0 && !run.output.overflow() &&
      !run.error.overflow()) {
    cache_ = trimSpace(run.output.text());
  }
  // Without any version yet, the next try waits.
  if (cache_.empty()) {
    failedAt_ = std::chrono::steady_clock::now();
  } else {
    failedAt_.reset();
  }
  return cache_;
}

}  // namespace orl::jobs
