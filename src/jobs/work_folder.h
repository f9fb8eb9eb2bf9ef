#pragma once
// The private folder a job's yt-dlp works in, inside the output folder:
// parts, fragments and half-converted files stay there, and only the
// finished file is moved out of it.

#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::jobs {

class WorkFolder {
 public:
  // A new folder ".orlinde_" + 12 random letters and digits inside
  // outputFolder, which is made again first when it has gone.
  static Result<WorkFolder> create(const std::string& outputFolder);

  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Removes the folder and what is left in it.
  ~WorkFolder() { remove(); }

  const std::string& path() const { return path_; }
  void remove();

 private:
  explicit WorkFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Whether a name is one WorkFolder::create gives.
bool isWorkFolderName(std::string_view name);

// The text with every work folder taken out of the paths in it, so what the
// user reads never names that hidden folder: "/out/.orlinde_x/a.mp4" becomes
// "/out/a.mp4" and "/out/.orlinde_x" becomes "/out" (either separator, also
// doubled as in Python's quoting of Windows paths).
std::string withoutWorkFolders(std::string_view text);

// Removes work folders a run of the program left behind when it ended in
// the middle of a download.
void removeLeftoverWorkFolders(const std::string& outputFolder);

}  // namespace orl::jobs
