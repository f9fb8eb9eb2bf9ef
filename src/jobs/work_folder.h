#pragma once
// The private folder a job's yt-dlp works in, inside the output folder:
// parts, fragments and half-converted files stay there, and only finished
// files are moved out of it. Each run holds a lock file in its folder, so a
// start of the program removes only folders no running instance owns.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "jobs/finished_file.h"
#include "platform/held_file.h"
#include "platform/held_folder.h"

namespace orl::jobs {

class WorkFolder {
 public:
  // A new folder ".orlinde_" + 12 random letters and digits inside
  // outputFolder (which is made again first when it has gone), holding
  // this run's lock.
  static Result<WorkFolder> create(const std::string& outputFolder);

  WorkFolder(WorkFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})),
        folder_(std::move(other.folder_)),
        lock_(std::move(other.lock_)) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Removes the folder and what is left in it.
  ~WorkFolder() { remove(); }

  const std::string& path() const { return path_; }

  // After a successful run: every finished file goes to the output folder
  // (see saveFinishedFiles; named holds the paths the tool printed). The
  // folder is removed unless a finished file is still in it; then it is
  // only let go, for a later start to try again.
  SavedFiles saveFiles(const std::string& outputFolder, const std::vector<std::string>& named);

  // Removes the folder and everything in it, finished or not (a cancelled
  // or failed run).
  void remove();

 private:
  WorkFolder(platform::HeldFolder folder, platform::HeldFile lock)
      : path_(folder.path()), folder_(std::move(folder)), lock_(std::move(lock)) {}
  std::string path_;
  // Held from its making on; removing goes through it, never by path.
  platform::HeldFolder folder_;
  platform::HeldFile lock_;
};

// Whether a name is one WorkFolder::create gives.
bool isWorkFolderName(std::string_view name);

// The text with every work folder taken out of the paths in it, so what the
// user reads never names that hidden folder: "/out/.orlinde_x/a.mp4" becomes
// "/out/a.mp4" and "/out/.orlinde_x" becomes "/out" (either separator, also
// doubled as in Python's quoting of Windows paths).
std::string withoutWorkFolders(std::string_view text);

// Removes the work folders in outputFolder that no running instance owns
// (left by a run that ended in the middle of a download). Only folders of
// this user that hold the lock their run made count, each opened once
// without following a link, the lock taken over and the folder worked on
// through that open folder, since other
// users may be able to write to the output folder. Finished files in them
// are first moved to the recovered-files folder; a folder whose files
// cannot be moved stays.
void removeLeftoverWorkFolders(const std::string& outputFolder);

}  // namespace orl::jobs
