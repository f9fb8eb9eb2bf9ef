// Reading a folder with the type of each entry itself, on Windows.

#include <windows.h>

#include "platform/files.h"
#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

// Symbolic links and junctions; other reparse points (cloud placeholders,
// deduplicated files) are ordinary folders and files to the user.
bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Asks the system not to show a message box for a drive without a medium.
class QuietDriveErrors {
 public:
  QuietDriveErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_); }
  ~QuietDriveErrors() { SetThreadErrorMode(previous_, nullptr); }
  QuietDriveErrors(const QuietDriveErrors&) = delete;
  QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

 private:
  DWORD previous_ = 0;
};

}  // namespace

Result<std::vector<FolderEntry>> readFolder(const std::string& folder) {
  auto wide = win32::toWide(folder);
  if (!wide || wide->empty()) return fail("open folder: invalid argument");
  std::wstring pattern = *wide;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  QuietDriveErrors quiet;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A drive root has no "." and ".." entries, so the pattern matches
    // nothing at all in an empty one (a fresh USB stick): that is an empty
    // folder, not a missing one, which answers ERROR_PATH_NOT_FOUND.
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(folder)) return std::vector<FolderEntry>{};
    return win32::failWin("open folder", folder, err);
  }
  std::vector<FolderEntry> entries;
  for (bool more = true; more; more = FindNextFileW(find, &data)) {
    FolderEntry entry{.name = win32::toUtf8(data.cFileName)};
    if (entry.name == "." || entry.name == "..") continue;
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.isLink = reparse && isLinkTag(data.dwReserved0);
    entry.isDirectory = !entry.isLink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(std::move(entry));
  }
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return win32::failWin("read folder", folder, err);
  return entries;
}

bool isDirectory(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide || wide->empty()) return false;
  QuietDriveErrors quiet;
  // Opening the folder itself follows links and junctions to their target.
  win32::Handle handle(CreateFileW(wide->c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace orl::platform
