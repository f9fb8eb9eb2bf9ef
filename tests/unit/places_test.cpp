// The quick places and the drives: the rules as pure functions over a
// pretend file system, and the native lookup on a real home folder.

#include "folders/places.h"

#include <set>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace orl::folders {
namespace {

namespace pn = orl::pathnames;

// A file system where exactly these paths are folders; it records the
// paths it was asked about.
struct PretendFolders {
  // Paths are matched as exact strings, so a missing or extra trailing separator makes a different
  // path.
  std::set<std::string> folders;
  std::vector<std::string> asked;
  FolderTest test() {
    // The returned test keeps a pointer to this object, so the object has to outlive every use of
    // it.
    return [this](const std::string& path) {
      // The path is recorded before the answer is known, so refused paths and repeats count as
      // well.
      asked.push_back(path);
      return folders.contains(path);
    };
  }
};

std::vector<std::string> names(const std::vector<PickerEntry>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

TEST(FolderPlacesTest, WindowsDrivesAreCToZByTheirRoots) {
  // "F:" has no backslash, so it does not answer for "F:\"; a lookup that asked for the bare
  // letter would list F and fail here.
  PretendFolders fs{.folders = {"A:\\", "B:\\", "C:\\", "E:\\", "Z:\\", "F:"}};
  const auto found = windowsDrives(fs.test());
  EXPECT_EQ(found, (std::vector<PickerEntry>{{"C:", "C:\\"}, {"E:", "E:\\"}, {"Z:", "Z:\\"}}));
  // Z is letter 26, less A and B makes 24. The assertion also guards front() and back(), which are
  // undefined on an empty vector.
  ASSERT_EQ(fs.asked.size(), 24u) << "every letter from C to Z is tested, A and B never";
  EXPECT_EQ(fs.asked.front(), "C:\\");
  EXPECT_EQ(fs.asked.back(), "Z:\\");
}

TEST(FolderPlacesTest, QuickPlacesAreTheSixFoldersThatExistInOrder) {
  const std::string profile = "C:\\Users\\Ann";
  // The set sorts Pictures before Videos, so the expected order can only come from quickPlaces
  // itself. Saved Games exists but is not one of the places.
  PretendFolders fs{.folders = {profile + "\\Pictures", profile + "\\Desktop", profile + "\\Videos",
                                profile + "\\Downloads", profile + "\\Saved Games"}};
  EXPECT_EQ(quickPlaces(pn::Flavour::windows, profile, {}, fs.test()),
            (std::vector<PickerEntry>{{"Desktop", profile + "\\Desktop"},
                                      {"Downloads", profile + "\\Downloads"},
                                      {"Videos", profile + "\\Videos"},
                                      {"Pictures", profile + "\\Pictures"}}));
  // Four places were found, yet six were asked about: a missing folder costs one question and is
  // left out.
  EXPECT_EQ(fs.asked.size(), 6u);

  // A configured folder replaces the one under the profile; no profile
  // means no guessing relative to the working folder.
  PretendFolders linux{.folders = {"/data/Films", "/home/ann/Videos", "/home/ann/Music"}};
  // /home/ann/Videos exists too, but the configured folder takes its place rather than joining it.
  // Music has no entry and falls back to the profile.
  EXPECT_EQ(quickPlaces(pn::Flavour::posix, "/home/ann", {{"Videos", "/data/Films"}}, linux.test()),
            (std::vector<PickerEntry>{{"Videos", "/data/Films"}, {"Music", "/home/ann/Music"}}));
  EXPECT_EQ(quickPlaces(pn::Flavour::posix, "", {{"Videos", "/data/Films"}}, linux.test()),
            (std::vector<PickerEntry>{{"Videos", "/data/Films"}}));
}

TEST(FolderPlacesTest, XdgUserFoldersAreReadFromUserDirsText) {
  // The lines try one rule or more each: leading blanks, a trailing slash and CR LF are tolerated,
  // a value without quotes is read, and a comment, a relative path, an unknown key and a folder
  // equal to the home itself give no entry.
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "  XDG_DOWNLOAD_DIR=\"/data/downloads/\"\r\n"
      "XDG_VIDEOS_DIR=\"$HOME\"\n"  // switched off
      "XDG_MUSIC_DIR=\"relative/music\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
      "XDG_PICTURES_DIR=$HOME/Bilder\n";
  const std::map<std::string, std::string> expected = {{"Desktop", "/home/ann/Schreibtisch"},
                                                       {"Downloads", "/data/downloads"},
                                                       {"Pictures", "/home/ann/Bilder"}};
  // The home ends in a slash here, and the result must still hold "/home/ann/Schreibtisch" with a
  // single one.
  EXPECT_EQ(xdgUserFolders(text, "/home/ann/"), expected);
  EXPECT_TRUE(xdgUserFolders(text, "").count("Downloads"));
  EXPECT_FALSE(xdgUserFolders(text, "").count("Desktop")) << "$HOME without a home";
}

TEST(FolderPlacesTest, PosixVolumesAreRootAndTheMountsUnderTheMediaFolders) {
  // "/media/ann/USB STICK" comes twice, and "/mnt/c/" is "/mnt/c" again with a slash; each may be
  // listed once.
  const std::vector<std::string> mounts = {"/",
                                           "/proc",
                                           "/sys",
                                           "/media/ann/USB STICK",
                                           "/media/bob/THEIRS",
                                           "/run/media/ann/CARD",
                                           "/mnt",
                                           "/mnt/c",
                                           "/mnt/wsl/deep/inside",
                                           "/media/ann/EJECTED",
                                           "/run/user/1000",
                                           "/media/ann/USB STICK",
                                           "/mnt/c/"};
  // THEIRS and the deep WSL folder exist here, so only the rules on user and depth can keep them
  // out. EJECTED is mounted but no longer a folder.
  PretendFolders fs{.folders = {"/", "/media/ann/USB STICK", "/run/media/ann/CARD", "/mnt",
                                "/mnt/c", "/media/bob/THEIRS", "/mnt/wsl/deep/inside"}};
  // The order follows the paths, not the mount list: CARD stands before /mnt there but comes last
  // here.
  EXPECT_EQ(posixVolumes(mounts, "ann", fs.test()),
            (std::vector<PickerEntry>{{"/", "/"},
                                      {"USB STICK", "/media/ann/USB STICK"},
                                      {"mnt", "/mnt"},
                                      {"c", "/mnt/c"},
                                      {"CARD", "/run/media/ann/CARD"}}));
  // Without a user name only /mnt counts.
  EXPECT_EQ(names(posixVolumes(mounts, "", fs.test())),
            (std::vector<std::string>{"/", "mnt", "c"}));
}

TEST(FolderPlacesTest, NativePlacesAndDrivesComeFromThisMachine) {
  test::TempDir home;
  test::EnvOverride env;
  env.pointHomeAt(home.path());
  ASSERT_TRUE(platform::createDirectories(home / "Music"));
  ASSERT_TRUE(platform::createDirectories(home / "Desktop"));
  // The right name is not enough: a plain file called Videos must not become a place.
  ASSERT_TRUE(platform::writeFile(home / "Videos", "a file, not a folder"));
  EXPECT_EQ(quickPlaces(),
            (std::vector<PickerEntry>{{"Desktop", home / "Desktop"}, {"Music", home / "Music"}}));

  const auto found = drives();
  ASSERT_FALSE(found.empty());
#ifdef _WIN32
  // A drive's path is its root, such as "C:\": letter, colon and backslash.
  EXPECT_EQ(found.front().path.size(), 3u);
  EXPECT_EQ(found.front().path.substr(1), ":\\");
#else
  EXPECT_EQ(found.front(), (PickerEntry{"/", "/"}));
#endif
}

}  // namespace
}  // namespace orl::folders
