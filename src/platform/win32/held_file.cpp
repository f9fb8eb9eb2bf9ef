#include "platform/held_file.h"

#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

// Reading and writing stay open to others; deleting does not, which is
// what a sweeper tries.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

Result<HeldFile> HeldFile::createNew(const std::string& path) {
  if (auto injected = faults::check(faults::Operation::createNewFile, path)) return *injected;
  auto wide = win32::toWide(path);
  if (!wide) return fail("create: invalid argument");
  // Created and held in one call, so nobody can take it in between. The
  // handle reads data: one that only reads attributes takes no part in the
  // system's sharing checks, and would deny nobody the deletion.
  const HANDLE file = CreateFileW(wide->c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShare,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::failWin("create", path);
  return HeldFile(path, reinterpret_cast<std::intptr_t>(file));
}

void HeldFile::remove() {
  // A file taken over was opened as itself with delete access: deleted
  // through that handle, whatever its name reaches by now. Otherwise our
  // own handle denies deletion too, so it goes first.
  bool deleted = false;
  if (handle_ != -1) {
    if (!path_.empty()) {
      FILE_DISPOSITION_INFO dispose{TRUE};
      deleted = SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileDispositionInfo,
                                           &dispose, sizeof dispose) != 0;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  if (!path_.empty() && !deleted) {
    if (auto wide = win32::toWide(path_)) DeleteFileW(wide->c_str());
  }
  path_.clear();
  handle_ = -1;
}

std::optional<HeldFile> takeOverUnheldFile(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide) return std::nullopt;
  // Asking for delete access fails while a live holder's handle denies it.
  const HANDLE file = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES | DELETE, kShare, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(file);
    return std::nullopt;
  }
  return HeldFile(path, reinterpret_cast<std::intptr_t>(file));
}

}  // namespace orl::platform
