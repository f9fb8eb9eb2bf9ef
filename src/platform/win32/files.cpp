// File queries, folder creation and whole-file I/O on Windows.

#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/fault_injection.h"
#include "platform/pathnames.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

namespace {

using win32::Handle;
using win32::toWide;
constexpr auto kWin = pathnames::Flavour::windows;
using Op = faults::Operation;

bool isNotFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Result<FileInfo> statNoFollow(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail("lstat: invalid argument");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    const DWORD err = GetLastError();
    if (isNotFound(err)) return FileInfo{};
    return win32::failWin("lstat", path, err);
  }
  // The attributes describe the entry itself: a link or junction carries
  // the reparse-point bit and is not followed.
  FileInfo info;
  info.exists = true;
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return info;
}

bool isWindowsReparsePoint(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return true;  // a path that cannot be converted is refused like one
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool pathExists(const std::string& path) {
  auto wide = toWide(path);
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// createDirectories without the fault check, so that its recursion counts
// as one call.
Result<void> makeDirectories(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail("mkdir: invalid argument");
  if (isDirectory(*wide)) return {};
  if (pathExists(path)) return fail("mkdir " + path + ": not a directory");
  const std::string up = pathnames::parent(kWin, path);
  if (up != pathnames::clean(kWin, path) && up != ".") {
    if (auto made = makeDirectories(up); !made) return made;
  }
  if (!CreateDirectoryW(wide->c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // Another thread or process may have made it meanwhile.
    if (err == ERROR_ALREADY_EXISTS && isDirectory(*wide)) return {};
    return win32::failWin("mkdir", path, err);
  }
  return {};
}

}  // namespace

Result<void> createDirectories(const std::string& path, unsigned) {
  if (auto injected = faults::check(Op::createDirectories, path)) return *injected;
  return makeDirectories(path);
}

Result<std::string> readFile(const std::string& path, std::uint64_t maxBytes) {
  if (auto injected = faults::check(Op::readFile, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("open: invalid argument");
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win32::failWin("open", path);
  std::string data;
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return win32::failWin("read", path);
    }
    if (n == 0) break;
    if (data.size() + n > maxBytes) return fail("read " + path + ": file exceeds size limit");
    data.append(buffer, n);
  }
  return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned) {
  if (auto injected = faults::check(Op::writeFile, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("open: invalid argument");
  Handle file(CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win32::failWin("open", path);
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), chunk, &written, nullptr)) {
      return win32::failWin("write", path);
    }
    data.remove_prefix(written);
  }
  if (!file.close()) return win32::failWin("close", path);
  return {};
}

Result<void> createNewFile(const std::string& path, unsigned) {
  if (auto injected = faults::check(Op::createNewFile, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("create: invalid argument");
  Handle file(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win32::failWin("create", path);
  if (!file.close()) return win32::failWin("close", path);
  return {};
}

Result<void> createNewDirectory(const std::string& path) {
  if (auto injected = faults::check(Op::createNewDirectory, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("mkdir: invalid argument");
  if (!CreateDirectoryW(wide->c_str(), nullptr)) return win32::failWin("mkdir", path);
  return {};
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  if (auto injected = faults::check(Op::renameNoReplace, from)) return *injected;
  auto wideFrom = toWide(from);
  auto wideTo = toWide(to);
  if (!wideFrom || !wideTo) return fail("rename: invalid argument");
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(wideFrom->c_str(), wideTo->c_str(), 0)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return win32::failWin("rename", from, err);
}

Result<void> replaceFile(const std::string& from, const std::string& to) {
  if (auto injected = faults::check(Op::replaceFile, from)) return *injected;
  auto wideFrom = toWide(from);
  auto wideTo = toWide(to);
  if (!wideFrom || !wideTo) return fail("rename: invalid argument");
  {
    // The content first, so the name never points at data still in the cache.
    Handle file(CreateFileW(wideFrom->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::failWin("open", from);
    if (!FlushFileBuffers(file.get())) return win32::failWin("sync", from);
  }
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win32::failWin("rename", from);
  }
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (auto injected = faults::check(Op::removeFile, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("remove: invalid argument");
  if (!DeleteFileW(wide->c_str())) return win32::failWin("remove", path);
  return {};
}

namespace {

// One name inside a folder: no separator or drive colon, not "." or "..".
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

// Opens the folder itself, never what a reparse point leads to, and keeps
// it from being renamed or deleted while the handle is open. Fails when it
// is a reparse point or not a folder.
Result<Handle> openFolderNoFollow(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail("open: invalid argument");
  Handle folder(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return win32::failWin("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return win32::failWin("stat", path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(path + " is a link or not a folder");
  }
  return folder;
}

}  // namespace

Result<void> makePrivateFolder(const std::string& path) {
  if (!pathnames::isAbsolute(kWin, path)) return fail("mkdir " + path + ": invalid argument");
  // The per-user temporary folder is the user's alone already.
  if (auto made = makeDirectories(path); !made) return made;
  auto folder = openFolderNoFollow(path);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

Result<void> removeFilesInSubfolder(const std::string& folder, const std::string& subfolder,
                                    const std::vector<std::string>& names) {
  if (!isPlainName(subfolder)) return fail("remove: invalid argument");
  const std::string subPath = pathnames::join(kWin, folder, subfolder);
  // Both stay open until the files are gone, so neither can be swapped for
  // a link meanwhile.
  std::vector<Handle> held;
  for (const std::string& dir : {folder, subPath}) {
    auto info = statNoFollow(dir);
    if (!info) return std::unexpected(info.error());
    if (!info->exists) return {};
    auto opened = openFolderNoFollow(dir);
    if (!opened) return std::unexpected(opened.error());
    held.push_back(std::move(*opened));
  }
  Result<void> outcome;
  for (const std::string& name : names) {
    if (!isPlainName(name)) {
      outcome = fail("remove: invalid argument");
      continue;
    }
    const std::string path = pathnames::join(kWin, subPath, name);
    auto wide = toWide(path);
    if (!wide) {
      outcome = fail("remove: invalid argument");
    } else if (!DeleteFileW(wide->c_str())) {
      const DWORD err = GetLastError();
      if (!isNotFound(err) && outcome) outcome = win32::failWin("remove", path, err);
    }
  }
  return outcome;
}

Result<void> createSymlink(const std::string& target, const std::string& linkPath, bool directory) {
  auto wideTarget = toWide(target);
  auto wideLink = toWide(linkPath);
  if (!wideTarget || !wideLink) return fail("symlink: invalid argument");
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  bool made = CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(),
                                  kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Windows before developer mode existed refuses the unprivileged flag.
  if (!made && GetLastError() == ERROR_INVALID_PARAMETER) {
    made = CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(), kind);
  }
  if (!made) return win32::failWin("symlink", linkPath);
  // Some implementations (Wine) answer success without making a link.
  if (!isWindowsReparsePoint(linkPath)) return fail("symlink " + linkPath + ": no link was made");
  return {};
}

}  // namespace orl::platform

namespace orl::platform {

bool samePathText(const std::string& a, const std::string& b) {
  const auto wa = win32::toWide(a);
  const auto wb = win32::toWide(b);
  if (!wa || !wb) return false;
  // The ordinal comparison ignoring case is the one NTFS itself applies.
  return CompareStringOrdinal(wa->c_str(), static_cast<int>(wa->size()), wb->c_str(),
                              static_cast<int>(wb->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace orl::platform
