#include "jobs/job_file.h"

#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {
namespace {
constexpr std::string_view kPrefix = "orlinde_";
constexpr std::string_view kSuffix = ".txt";
constexpr std::size_t kRandomLength = 12;
}  // namespace

Result<platform::HeldFile> createJobFile() {
  return platform::createHeldTempFile(kPrefix, kSuffix);
}

bool isJobFileName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      name.size() != kPrefix.size() + kRandomLength + kSuffix.size()) {
    return false;
  }
  for (char c : name.substr(kPrefix.size(), kRandomLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void removeLeftoverJobFiles(const std::string& tempFolder) {
  for (const std::string& name : platform::folderEntries(tempFolder)) {
    if (!isJobFileName(name)) continue;
    // Held by us from here on: removing it cannot race its owner, who is gone.
    if (auto left = platform::takeOverUnheldFile(pathnames::join(tempFolder, name))) left->remove();
  }
}

}  // namespace orl::jobs
