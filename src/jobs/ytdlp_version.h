#pragma once
// The installed yt-dlp's version text, cached.

#include <mutex>
#include <string>

namespace orl::jobs {

class YtdlpVersion {
 public:
  // The cached version text (possibly empty). Reading it from yt-dlp comes
  // with the child-process runner; until then the cache only holds what was
  // stored.
  std::string ytdlpVersion(bool force);

 private:
  std::mutex mutex_;
  std::string cache_;
};

}  // namespace orl::jobs
