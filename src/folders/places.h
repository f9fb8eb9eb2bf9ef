#pragma once
// The shortcuts beside the folder list: the user's standard folders and
// the drives (on Linux: "/" and the mounted volumes).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "folders/picker_entry.h"
#include "platform/pathnames.h"

namespace orl::folders {

// Whether a path is a folder, links followed; the tests pass their own.
using FolderTest = std::function<bool(const std::string&)>;

// The six standard folders in the order they are offered.
inline constexpr std::string_view kPlaceNames[] = {"Desktop", "Downloads", "Documents",
                                                   "Videos",  "Music",     "Pictures"};

// Desktop, Downloads, Documents, Videos, Music and Pictures under the
// profile folder, each only when it is a folder. A place found in
// `configured` (the XDG user folders on Linux) is taken from there instead.
std::vector<PickerEntry> quickPlaces(pathnames::Flavour f, std::string_view profile,
                                     const std::map<std::string, std::string>& configured,
                                     const FolderTest& isDir);

// The XDG user folders named in user-dirs.dirs text, by their English place
// name ("Videos" for XDG_VIDEOS_DIR). A value that is the home folder itself
// means the folder is switched off and is left out.
std::map<std::string, std::string> xdgUserFolders(std::string_view userDirsText,
                                                  std::string_view home);

// The drive roots C:\ to Z:\ that are folders now, named "C:" to "Z:".
std::vector<PickerEntry> windowsDrives(const FolderTest& isDir);

// "/" and the volumes mounted in /media/<user>, /run/media/<user> and /mnt
// (the mount folders themselves or the folders right inside them), sorted
// by path, each only when it is a folder.
std::vector<PickerEntry> posixVolumes(const std::vector<std::string>& mountPoints,
                                      std::string_view user, const FolderTest& isDir);

// The places and drives of this machine, looked up afresh.
std::vector<PickerEntry> quickPlaces();
std::vector<PickerEntry> drives();

}  // namespace orl::folders
