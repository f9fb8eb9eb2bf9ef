#include "unit/folder_link.h"

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <vector>

#include <winioctl.h>
#endif

namespace orl::test {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A mount-point reparse point (a junction) on the empty folder link.
bool makeJunction(const std::wstring& target, const std::wstring& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (h != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + target;
    const auto subBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    // Tag, data length, reserved; then the four offsets and lengths and
    // both names, each ending in NUL.
    std::vector<BYTE> buffer(8 + 8 + subBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](std::size_t at, WORD v) { std::memcpy(&buffer[at], &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, static_cast<WORD>(buffer.size() - 8));
    put16(8, 0);
    put16(10, subBytes);
    put16(12, static_cast<WORD>(subBytes + 2));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), subBytes);
    std::memcpy(&buffer[16 + subBytes + 2], target.data(), printBytes);
    DWORD got = 0;
    made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr) != 0;
    CloseHandle(h);
  }
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

// Under Wine: the host's ln makes a symbolic link between the host paths.
bool makeHostLink(const std::wstring& target, const std::wstring& link) {
  using UnixName = char* (*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  char* from = unixName(target.c_str());
  const std::size_t cut = link.find_last_of(L"\\/");
  char* folder = unixName(link.substr(0, cut).c_str());
  bool made = false;
  if (from && folder) {
    const std::string to =
        std::string(folder) + "/" +
        std::string(link.begin() + static_cast<std::ptrdiff_t>(cut) + 1, link.end());
    // The temporary folders the tests use hold no spaces.
    std::wstring command = L"ln -s " + wide(from) + L" " + wide(to);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &si, &pi)) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 1;
      made = GetExitCodeProcess(pi.hProcess, &code) && code == 0;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  HeapFree(GetProcessHeap(), 0, from);
  HeapFree(GetProcessHeap(), 0, folder);
  return made;
}

}  // namespace
#endif

Result<void> makeFolderLink(const std::string& target, const std::string& linkPath) {
#ifdef _WIN32
  if (!makeJunction(wide(target), wide(linkPath)) && !makeHostLink(wide(target), wide(linkPath))) {
    return fail("no folder link could be made at " + linkPath);
  }
  if (!platform::isWindowsReparsePoint(linkPath)) return fail(linkPath + " is no link");
  return {};
#else
  return platform::createSymlink(target, linkPath, true);
#endif
}

bool underWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace orl::test
