#pragma once
// The installed yt-dlp's version text, cached.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/paths.h"

namespace orl::jobs {

struct VersionTimings {
  // A version run that takes longer is ended with everything it started.
  std::chrono::milliseconds runLimit = std::chrono::seconds(10);
  // After a failed run, calls without force answer from the cache until
  // this much time has passed, so a page polling the state does not start
  // yt-dlp again and again.
  std::chrono::milliseconds retryAfter = std::chrono::minutes(1);
};

class YtdlpVersion {
 public:
  explicit YtdlpVersion(const core::Paths& paths, VersionTimings timings = {})
      : paths_(paths), timings_(timings) {}

  // The cached text when there is one and force is false; otherwise runs
  // "yt-dlp --ignore-config --version" and caches its trimmed output when
  // the run succeeds. A failed run leaves the cache as it was. Holds its
  // mutex for the whole run, and never the tool lock. Setup and the update
  // call it with force once they have replaced yt-dlp.
  std::string ytdlpVersion(bool force);

 private:
  const core::Paths& paths_;
  const VersionTimings timings_;
  std::mutex mutex_;
  std::string cache_;
  std::optional<std::chrono::steady_clock::time_point> failedAt_;
};

}  // namespace orl::jobs
