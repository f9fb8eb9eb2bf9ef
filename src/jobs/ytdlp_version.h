#pragma once
// The installed yt-dlp's version text, cached.

#include <mutex>
#include <string>

#include "core/paths.h"

namespace orl::jobs {

class YtdlpVersion {
 public:
  explicit YtdlpVersion(const core::Paths& paths) : paths_(paths) {}

  // The cached text when there is one and force is false; otherwise runs
  // "yt-dlp --ignore-config --version" and caches its trimmed output when
  // the run succeeds. A failed run leaves the cache as it was. Holds its
  // mutex for the whole run, and never the tool lock.
  std::string ytdlpVersion(bool force);

 private:
  const core::Paths& paths_;
  std::mutex mutex_;
  std::string cache_;
};

}  // namespace orl::jobs
