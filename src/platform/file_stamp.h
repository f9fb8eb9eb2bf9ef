#pragma once
// What tells one version of a file from the next without reading it: a
// cache of something learned from a file (a tool's version) compares the
// stamp it was learned under with the stamp of the file now.

#include <cstdint>
#include <string>

namespace orl::platform {

struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the platform's own units
  std::int64_t changed = 0;   // status change (POSIX ctime); creation on Windows
  std::uint64_t device = 0;   // with node, the file itself (POSIX); 0 on Windows
  std::uint64_t node = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a path names (on POSIX of what a link leads to, as
// starting it would run that). Anything that cannot be read (a missing
// file, no access) gives a stamp with exists false.
FileStamp fileStamp(const std::string& path);

}  // namespace orl::platform
