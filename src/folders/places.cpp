#include "folders/places.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/volumes.h"

namespace orl::folders {

namespace pn = orl::pathnames;

namespace {

// The user-dirs.dirs key of each place.
constexpr std::pair<std::string_view, std::string_view> kXdgKeys[] = {
    {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOWNLOAD_DIR", "Downloads"},
    {"XDG_DOCUMENTS_DIR", "Documents"}, {"XDG_VIDEOS_DIR", "Videos"},
    {"XDG_MUSIC_DIR", "Music"},         {"XDG_PICTURES_DIR", "Pictures"}};

// "$HOME/Videos" or "/data/Videos", quotes removed; "" for anything else.
std::string xdgValue(std::string value, std::string_view home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    if (home.empty()) return "";
    return pn::join(pn::Flavour::posix, home, std::string_view(value).substr(5));
  }
  if (pn::isAbsolute(pn::Flavour::posix, value)) return pn::clean(pn::Flavour::posix, value);
  return "";
}

}  // namespace

std::vector<PickerEntry> quickPlaces(pn::Flavour f, std::string_view profile,
                                     const std::map<std::string, std::string>& configured,
                                     const FolderTest& isDir) {
  std::vector<PickerEntry> places;
  for (std::string_view name : kPlaceNames) {
    const auto found = configured.find(std::string(name));
    std::string path = found != configured.end() ? found->second
                       : profile.empty()         ? std::string()
                                                 : pn::join(f, profile, name);
    if (!path.empty() && isDir(path)) places.push_back({std::string(name), std::move(path)});
  }
  return places;
}

std::map<std::string, std::string> xdgUserFolders(std::string_view userDirsText,
                                                  std::string_view home) {
  std::map<std::string, std::string> folders;
  const std::string cleanHome = home.empty() ? "" : pn::clean(pn::Flavour::posix, home);
  std::size_t start = 0;
  while (start < userDirsText.size()) {
    std::size_t end = userDirsText.find('\n', start);
    if (end == std::string_view::npos) end = userDirsText.size();
    const std::string line = trimSpace(userDirsText.substr(start, end - start));
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (line.starts_with("#") || equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    for (const auto& [xdgKey, place] : kXdgKeys) {
      if (key != xdgKey) continue;
      const std::string path = xdgValue(trimSpace(line.substr(equals + 1)), cleanHome);
      // xdg-user-dirs points a switched-off folder at the home folder.
      if (!path.empty() && path != cleanHome) folders[std::string(place)] = path;
    }
  }
  return folders;
}

std::vector<PickerEntry> windowsDrives(const FolderTest& isDir) {
  std::vector<PickerEntry> found;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string name = std::string(1, letter) + ":";
    const std::string root = name + "\\";
    if (isDir(root)) found.push_back({name, root});
  }
  return found;
}

std::vector<PickerEntry> posixVolumes(const std::vector<std::string>& mountPoints,
                                      std::string_view user, const FolderTest& isDir) {
  constexpr auto kPosix = pn::Flavour::posix;
  std::vector<std::string> roots = {"/mnt"};
  if (!user.empty() && user.find('/') == std::string_view::npos && user != "." && user != "..") {
    roots.push_back(pn::join(kPosix, "/media", user));
    roots.push_back(pn::join(kPosix, {"/run/media", user}));
  }
  std::vector<std::string> volumes;
  for (const std::string& point : mountPoints) {
    if (!pn::isAbsolute(kPosix, point)) continue;
    const std::string cleaned = pn::clean(kPosix, point);
    const bool inRoot = std::ranges::any_of(roots, [&](const std::string& root) {
      return cleaned == root || pn::parent(kPosix, cleaned) == root;
    });
    if (inRoot) volumes.push_back(cleaned);
  }
  std::ranges::sort(volumes);
  volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());

  std::vector<PickerEntry> found;
  if (isDir("/")) found.push_back({"/", "/"});
  for (std::string& volume : volumes) {
    if (isDir(volume)) found.push_back({pn::baseName(kPosix, volume), std::move(volume)});
  }
  return found;
}

std::vector<PickerEntry> quickPlaces() {
  // USERPROFILE first on Windows, HOME first on Linux.
  const std::string profile = platform::homeDir();
  std::map<std::string, std::string> configured;
  if (pn::native() == pn::Flavour::posix) {
    const std::string userDirs = pn::join(platform::roamingAppDataDir(), "user-dirs.dirs");
    if (auto text = platform::readFile(userDirs, 65536)) {
      configured = xdgUserFolders(*text, profile);
    }
  }
  return quickPlaces(pn::native(), profile, configured, platform::isDirectory);
}

std::vector<PickerEntry> drives() {
  if (pn::native() == pn::Flavour::windows) return windowsDrives(platform::isDirectory);
  return posixVolumes(platform::mountPoints(), platform::userName(), platform::isDirectory);
}

}  // namespace orl::folders
