#pragma once
// Putting finished downloads into the output folder without ever replacing
// a file that is already there, and without ever losing one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/held_folder.h"

namespace orl::jobs {

// The name for the n-th try (from 1): "Song.mp3", then "Song (2).mp3",
// "Song (3).mp3"; a name without extension gets the number at its end.
std::string numberedName(std::string_view fileName, int n);

// The visible folder inside the output folder where files that could not
// be put in the output folder itself are kept.
inline constexpr std::string_view kRecoveredFolderName = "Orlinde recovered files";

// Whether a name in a work folder is one of yt-dlp's unfinished pieces: a
// ".part" download or fragment, its ".ytdl" state, or a ".temp." file of a
// conversion in progress.
bool isUnfinishedName(std::string_view name);

// The names of the regular files of a work folder that are not unfinished
// pieces (nor the name skip), ordered as they were finished as far as that
// is known: those the tool never named first (by name), then those it
// named, in the order it named them (named holds the paths it printed; they
// are compared with the folder's entries as the file system sees them, not
// as text).
std::vector<std::string> finishedFiles(const platform::HeldFolder& folder,
                                       const std::vector<std::string>& named,
                                       std::string_view skip);

// What saving a successful run's files gave.
struct SavedFiles {
  // The run's file: where the last file the tool named went, else the last
  // file moved; empty when there was none.
  std::string file;
  // Why a file could not be put in the output folder, when one could not.
  std::optional<std::string> failure;
  // Where the files that could not be put there are, when they could be
  // moved at all: the recovered-files folder, else the work folder.
  std::string keptIn;
};

// Moves every finished file of the work folder into the output folder,
// under its own name or the first numbered one that is free, through the
// open folders. A file that cannot go there is moved to the
// recovered-files folder inside it (unless that is a link or another
// user's), or else stays where it is.
SavedFiles saveFinishedFiles(const platform::HeldFolder& workFolder,
                             const std::string& outputFolder, const std::vector<std::string>& named,
                             std::string_view skip);

// Moves the finished files of a work folder that an ended run left into the
// recovered-files folder of the output folder, through the open folders:
// none is moved into a recovered-files folder that is a link or another
// user's. False when one of them could not be moved.
bool recoverFinishedFiles(const platform::HeldFolder& workFolder,
                          const platform::HeldFolder& outputFolder, std::string_view skip);

}  // namespace orl::jobs
