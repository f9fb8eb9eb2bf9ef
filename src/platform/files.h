#pragma once
// File queries that never follow links, folder creation and whole-file I/O.
// Paths are UTF-8 text; the Windows backend converts to UTF-16.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::platform {

struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
  bool isSymlink = false;  // the entry itself is a link (lstat / reparse tag)
  std::uint64_t size = 0;  // in bytes, of the entry itself
};

// Information about the entry itself, never what a link points at.
// A missing entry is not an error: exists is false.
Result<FileInfo> statNoFollow(const std::string& path);

// Whether the file attributes carry FILE_ATTRIBUTE_REPARSE_POINT. A path
// that cannot be converted to UTF-16 (it holds a NUL) counts as one. When
// the attributes cannot be read the answer is false. Always false on POSIX,
// where links are found by statNoFollow.
bool isWindowsReparsePoint(const std::string& path);

// Whether two absolute, clean paths name the same file system location by
// their text: letter case ignored on Windows (its file systems ignore it),
// exact on POSIX.
bool samePathText(const std::string& a, const std::string& b);

// True when information about the path can be read (without following).
bool pathExists(const std::string& path);

// Creates the folder and every missing parent (mode where the platform has one).
Result<void> createDirectories(const std::string& path, unsigned mode = 0755);

// Reads at most maxBytes; fails when the file is larger.
Result<std::string> readFile(const std::string& path, std::uint64_t maxBytes);

// Creates or truncates the file and writes data whole (mode on creation).
Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);

Result<void> removeFile(const std::string& path);

// Creates an empty file that must not exist yet (O_EXCL; CREATE_NEW), so
// nobody else's file is ever taken over. Mode where there is one.
Result<void> createNewFile(const std::string& path, unsigned mode = 0600);

// Creates a folder that must not exist yet (mode 0700 where there is one).
Result<void> createNewDirectory(const std::string& path);

// Makes a folder that only this user can reach, with its missing parents,
// and checks it: refused when it is a link (or reparse point), not a folder,
// and on POSIX also when another user owns it or its mode is looser than
// 0700. What it makes gets mode 0700. The path must be absolute.
Result<void> makePrivateFolder(const std::string& path);

// Removes the named files inside folder/subfolder without following a link
// on the way: a folder or subfolder that is a link (or reparse point) is
// not entered. Names that are missing, and a missing subfolder, are fine.
Result<void> removeFilesInSubfolder(const std::string& folder, const std::string& subfolder,
                                    const std::vector<std::string>& names);

// A new empty folder inside parent named prefix and a random run of
// characters; its full path.
Result<std::string> createUniqueFolder(const std::string& parent, std::string_view prefix);

// Names of the entries in a folder (none when it cannot be read).
std::vector<std::string> folderEntries(const std::string& folder);

// One entry of a folder, typed by the entry itself: a link or junction to a
// folder has isLink set and isDirectory false.
struct FolderEntry {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;
};

// The entries of a folder; fails when it cannot be read (missing, a file,
// access denied). An entry whose type cannot be read is left out.
Result<std::vector<FolderEntry>> readFolder(const std::string& folder);

// Whether the path is a folder, following links; any error counts as false.
bool isDirectory(const std::string& path);

// Removes the folder (or file) and everything in it. Each folder on the way
// down is opened without following a link and worked on through that open
// folder, so links and junctions inside are removed as links, never
// followed, also when one is put in place of a folder meanwhile. A path
// that is itself a link is refused. A missing folder is not an error.
Result<void> removeTree(const std::string& path);

// Puts the file from in the place of to in one step, replacing to when it
// exists (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING), after from's
// content has reached the disk, so to holds its old content or from's whole,
// also after a crash. Within one file system.
Result<void> replaceFile(const std::string& from, const std::string& to);

// Writes data whole into path through a new file beside it (".orl-", the
// name and a random part) that then replaces path, so a failure or a crash
// part-way leaves the old content. The new file is removed on every failure.
Result<void> writeFileReplacing(const std::string& path, std::string_view data,
                                unsigned mode = 0644);

// Renames within one file system without ever replacing an existing entry:
// false (and nothing moved) when to exists.
Result<bool> renameNoReplace(const std::string& from, const std::string& to);

// Creates a symbolic link (tests use it to build hostile folder trees).
Result<void> createSymlink(const std::string& target, const std::string& linkPath, bool directory);

}  // namespace orl::platform
