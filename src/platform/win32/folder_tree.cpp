// Held folders and removing folder trees on Windows. Every entry is opened
// as itself (FILE_FLAG_OPEN_REPARSE_POINT) and checked on its handle before
// anything is done to it; a reparse point is deleted as the link it is and
// never entered. A folder is held without sharing delete access while the
// walk is inside it, so nobody can rename it or put a junction in its place
// meanwhile, and the names below it reach that very folder.

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/pathnames.h"
#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

using Op = faults::Operation;
using win32::Handle;
using win32::toWide;
constexpr auto kWin = pathnames::Flavour::windows;

// Others may read and write, never delete or rename, while it is open.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;
// Listing a folder to empty it, clearing a read-only flag, deleting.
constexpr DWORD kRemoveAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// FileDispositionInfoEx and its flags (Windows 10), newer than the
// headers' target; older systems refuse them.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// Deeper than any folder a tool makes; a deeper one is left.
constexpr int kMaxDepth = 64;

bool isNotFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH;
}

// One name inside a folder: no separator or drive colon, not "." or "..".
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

bool isReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// An entry opened as itself. Wine opens what a host symbolic link points
// at and tells the link only by the name's attributes, so those count too:
// a link by either is a link, but only one whose handle is the link itself
// may be deleted through the handle.
struct OpenEntry {
  Handle handle;
  DWORD attributes = 0;  // as the handle tells them
  bool linkByName = false;
  bool isLink() const { return isReparse(attributes) || linkByName; }
  bool isFolder() const { return !isLink() && (attributes & FILE_ATTRIBUTE_DIRECTORY); }
};

Result<OpenEntry> openAsItself(const std::string& path, DWORD access, bool* missing = nullptr) {
  auto wide = toWide(path);
  if (!wide) return fail("open: invalid argument");
  Handle handle(
      CreateFileW(wide->c_str(), access, kShare, nullptr, OPEN_EXISTING, kAsItself, nullptr));
  if (!handle.valid()) {
    const DWORD err = GetLastError();
    if (missing) *missing = isNotFound(err);
    return win32::failWin("open", path, err);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return win32::failWin("stat", path);
  const DWORD byName = GetFileAttributesW(wide->c_str());
  return OpenEntry{std::move(handle), info.dwFileAttributes,
                   byName != INVALID_FILE_ATTRIBUTES && isReparse(byName)};
}

// The entries of the open folder, read through its handle.
Result<std::vector<FolderEntry>> entriesOf(HANDLE folder, const std::string& path) {
  std::vector<FolderEntry> entries;
  constexpr DWORD kBufferSize = 64 * 1024;
  auto buffer = std::make_unique<LONGLONG[]>(kBufferSize / sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.get(), kBufferSize)) {
    kind = FileIdBothDirectoryInfo;
    auto* at = reinterpret_cast<const std::byte*>(buffer.get());
    while (true) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::string name = win32::toUtf8(
          std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
      if (name != "." && name != "..") {
        const bool link = isReparse(entry->FileAttributes);
        entries.push_back(
            {name, !link && (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, link});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return win32::failWin("read", path, err);
  return entries;
}

// Deletes the open entry itself (a link as a link): with POSIX semantics
// where the system has them, so the name goes at once, else once the
// handle closes. A read-only file is deleted too.
Result<void> deleteOpen(HANDLE handle, const std::string& path) {
  DWORD posixDelete = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (SetFileInformationByHandle(handle, kDispositionInfoEx, &posixDelete, sizeof posixDelete)) {
    return {};
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
    return {};
  }
  DWORD err = GetLastError();
  FILE_BASIC_INFO basic{};
  if (err == ERROR_ACCESS_DENIED &&
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
        SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
      return {};
    }
    err = GetLastError();
  }
  return win32::failWin("remove", path, err);
}

Result<void> emptyFolder(HANDLE folder, const std::string& path, int depth);

// Removes the open entry: a folder after emptying it, a file or link as
// itself.
Result<void> removeOpen(const OpenEntry& entry, const std::string& path, int depth) {
  if (entry.isLink() && !isReparse(entry.attributes)) {
    return fail("remove " + path + ": a link that cannot be opened as itself here");
  }
  if (entry.isFolder()) {
    if (auto emptied = emptyFolder(entry.handle.get(), path, depth + 1); !emptied) return emptied;
  }
  return deleteOpen(entry.handle.get(), path);
}

// Removes the entry at path, whose parent the caller holds: a file or a
// reparse point is deleted as itself, a folder is emptied through its
// handle first.
Result<void> removeEntryAt(const std::string& path, int depth) {
  bool missing = false;
  auto entry = openAsItself(path, kRemoveAccess, &missing);
  if (!entry) {
    if (missing) return {};
    return std::unexpected(entry.error());
  }
  return removeOpen(*entry, path, depth);
}

// Removes everything inside the held folder.
Result<void> emptyFolder(HANDLE folder, const std::string& path, int depth) {
  if (depth > kMaxDepth) return fail("remove " + path + ": folders nested too deep");
  auto entries = entriesOf(folder, path);
  if (!entries) return std::unexpected(entries.error());
  Result<void> outcome;
  for (const FolderEntry& entry : *entries) {
    auto removed = removeEntryAt(pathnames::join(kWin, path, entry.name), depth);
    if (!removed && outcome) outcome = removed;
  }
  return outcome;
}

// The SID of the token's user or of the owner it gives new objects.
bool isUsersSid(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle held(token);
  bool match = false;
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    (void)GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) continue;
    auto buffer = std::make_unique<LONGLONG[]>(size / sizeof(LONGLONG) + 1);
    if (!GetTokenInformation(token, kind, buffer.get(), size, &size)) continue;
    const PSID mine = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(buffer.get())->Owner;
    if (EqualSid(sid, mine)) match = true;
  }
  return match;
}

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Result<void> removeTree(const std::string& path) {
  if (auto injected = faults::check(Op::removeTree, path)) return *injected;
  auto wide = toWide(path);
  if (!wide) return fail("remove: invalid argument");
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (isNotFound(err)) return {};
    return win32::failWin("remove", path, err);
  }
  if (isReparse(attributes)) return fail("remove " + path + ": it is a link");
  auto entry = openAsItself(path, kRemoveAccess);
  if (!entry) return std::unexpected(entry.error());
  if (entry->isLink()) return fail("remove " + path + ": it is a link");
  return removeOpen(*entry, path, 0);
}

void HeldFolder::close() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
  handle_ = -1;
}

Result<HeldFolder> HeldFolder::open(const std::string& path) {
  auto entry = openAsItself(path, kFolderAccess);
  if (!entry) return std::unexpected(entry.error());
  if (!entry->isFolder()) return fail(path + " is a link or not a folder");
  return HeldFolder(path, pathnames::baseName(kWin, path),
                    reinterpret_cast<std::intptr_t>(entry->handle.release()), -1);
}

Result<HeldFolder> HeldFolder::openFollowing(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail("open: invalid argument");
  Handle handle(CreateFileW(wide->c_str(), kFolderAccess, kShare, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return win32::failWin("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return win32::failWin("stat", path);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(path + " is not a folder");
  return HeldFolder(path, pathnames::baseName(kWin, path),
                    reinterpret_cast<std::intptr_t>(handle.release()), -1);
}

Result<HeldFolder> HeldFolder::openSubfolder(const std::string& name) const {
  if (!isPlainName(name)) return fail("open " + pathnames::join(kWin, path_, name) + ": invalid");
  return open(pathnames::join(kWin, path_, name));
}

Result<HeldFolder> HeldFolder::makeSubfolder(const std::string& name) const {
  const std::string path = pathnames::join(kWin, path_, name);
  if (auto injected = faults::check(Op::createDirectories, path)) return *injected;
  if (!isPlainName(name)) return fail("mkdir " + path + ": invalid name");
  auto wide = toWide(path);
  if (!wide) return fail("mkdir: invalid argument");
  if (!CreateDirectoryW(wide->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return win32::failWin("mkdir", path);
  }
  return openSubfolder(name);
}

bool HeldFolder::ownedByUser() const {
  if (!valid()) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool mine = owner && IsValidSid(owner) && isUsersSid(owner);
  LocalFree(descriptor);
  return mine;
}

Result<std::vector<FolderEntry>> HeldFolder::entries() const {
  if (!valid()) return fail("read " + path_ + ": not open");
  return entriesOf(handleOf(handle_), path_);
}

Result<bool> HeldFolder::moveNoReplace(const std::string& name, const HeldFolder& to,
                                       const std::string& newName) const {
  const std::string from = pathnames::join(kWin, path_, name);
  if (auto injected = faults::check(Op::renameNoReplace, from)) return *injected;
  if (!isPlainName(name) || !isPlainName(newName)) return fail("rename: invalid argument");
  auto wideFrom = toWide(from);
  auto wideTo = toWide(pathnames::join(kWin, to.path_, newName));
  if (!wideFrom || !wideTo) return fail("rename: invalid argument");
  // Both folders are held, so the names reach them; without
  // MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(wideFrom->c_str(), wideTo->c_str(), 0)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return win32::failWin("rename", from, err);
}

Result<void> HeldFolder::removeEntry(const std::string& name) const {
  const std::string path = pathnames::join(kWin, path_, name);
  if (auto injected = faults::check(Op::removeTree, path)) return *injected;
  if (!isPlainName(name)) return fail("remove " + path + ": not a folder entry");
  return removeEntryAt(path, 0);
}

Result<void> HeldFolder::removeFile(const std::string& name) const {
  const std::string path = pathnames::join(kWin, path_, name);
  if (auto injected = faults::check(Op::removeFile, path)) return *injected;
  if (!isPlainName(name)) return fail("remove " + path + ": not a folder entry");
  bool missing = false;
  auto entry = openAsItself(path, kRemoveAccess, &missing);
  if (!entry) {
    if (missing) return {};
    return std::unexpected(entry.error());
  }
  if (entry->isFolder()) return fail("remove " + path + ": it is a folder");
  return removeOpen(*entry, path, 0);
}

std::optional<HeldFile> HeldFolder::takeOverUnheldFile(const std::string& name) const {
  if (!valid() || !isPlainName(name)) return std::nullopt;
  // The folder is held, so the name is in it; takeOverUnheldFile opens the
  // entry itself and refuses a folder or reparse point.
  return platform::takeOverUnheldFile(pathnames::join(kWin, path_, name));
}

Result<HeldFile> HeldFolder::createHeldFile(const std::string& name) const {
  const std::string path = pathnames::join(kWin, path_, name);
  if (!isPlainName(name)) return fail("create " + path + ": not a folder entry");
  // The folder is held, so the name is in it.
  return HeldFile::createNew(path);
}

Result<void> HeldFolder::removeSelf() {
  close();
  auto wide = toWide(path_);
  if (!wide) return fail("remove: invalid argument");
  // Removes an empty folder, or a link put in its place as the link itself.
  if (!RemoveDirectoryW(wide->c_str())) {
    const DWORD err = GetLastError();
    if (!isNotFound(err)) return win32::failWin("remove", path_, err);
  }
  return {};
}

}  // namespace orl::platform
