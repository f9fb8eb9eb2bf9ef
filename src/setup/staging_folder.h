#pragma once
// The private ".orl-setup-*" folder in the bin folder where setup and the
// yt-dlp update fetch, verify and unpack tools before they are swapped into
// place. It goes with its content however the work ends; the next start
// sweeps one a killed run left.

#include <string>

#include "common/result.h"

namespace orl::setup {

class StagingFolder {
 public:
  // A fresh folder with a unique name inside binDir, which must exist.
  static Result<StagingFolder> create(const std::string& binDir);

  ~StagingFolder();
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::string& path() const { return path_; }
  // A file of that name inside the folder.
  std::string operator/(const std::string& name) const;

 private:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved from
};

}  // namespace orl::setup
