#include "platform/file_stamp.h"

#include <sys/stat.h>

#include "platform/posix/system_error.h"

namespace orl::platform {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStamp fileStamp(const std::string& path) {
  struct stat st {};
  if (posix::holdsNul(path) || ::stat(path.c_str(), &st) != 0) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = nanoseconds(st.st_mtim);
  stamp.changed = nanoseconds(st.st_ctim);
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.node = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace orl::platform
