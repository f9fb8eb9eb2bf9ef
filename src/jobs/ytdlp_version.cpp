#include "jobs/ytdlp_version.h"

namespace orl::jobs {

std::string YtdlpVersion::ytdlpVersion(bool /*force*/) {
  std::lock_guard lock(mutex_);
  return cache_;
}

}  // namespace orl::jobs
