#include "unit/folder_link.h"

#include "platform/files.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <functional>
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

// The host path of a Windows path under Wine; empty when there is none.
std::string hostPath(const std::wstring& path) {
  using UnixName = char* (*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  char* name = unixName(path.c_str());
  std::string out = name ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine: starts a program of the host (its path in Z:) on arguments
// that hold no spaces, then waits until done says it has done its work:
// Wine hands out no handle of a host program to wait on.
bool runOnHost(const std::wstring& program, const std::wstring& arguments,
               const std::function<bool()>& done) {
  std::wstring command = program.substr(program.find_last_of(L'\\') + 1) + L" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return false;
  }
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return waitFor(done);
}

// Under Wine: the host's ln makes a symbolic link between the host paths.
bool makeHostLink(const std::string& target, const std::string& link) {
  const std::wstring wideLink = wide(link);
  const std::size_t cut = wideLink.find_last_of(L"\\/");
  const std::string from = hostPath(wide(target));
  const std::string folder = hostPath(wideLink.substr(0, cut));
  if (from.empty() || folder.empty()) return false;
  return runOnHost(L"Z:\\bin\\ln",
                   wide("-s " + from + " " + folder + "/") + wideLink.substr(cut + 1),
                   [&] { return platform::isWindowsReparsePoint(link); });
}

}  // namespace
#endif

Result<void> FolderLinks::make(const std::string& target, const std::string& linkPath) {
#ifdef _WIN32
  if (!makeJunction(wide(target), wide(linkPath)) && !makeHostLink(target, linkPath)) {
    return fail("no folder link could be made at " + linkPath);
  }
  made_.push_back(linkPath);
  if (!platform::isWindowsReparsePoint(linkPath)) return fail(linkPath + " is no link");
  return {};
#else
  auto made = platform::createSymlink(target, linkPath, true);
  if (made) made_.push_back(linkPath);
  return made;
#endif
}

FolderLinks::~FolderLinks() {
  for (const std::string& link : made_) {
#ifdef _WIN32
    // A junction goes as a folder; a host link of Wine's only on the host.
    if (!RemoveDirectoryW(wide(link).c_str()) && platform::isWindowsReparsePoint(link)) {
      const std::string host = hostPath(wide(link));
      if (!host.empty()) {
        (void)runOnHost(L"Z:\\bin\\rm", wide("-f " + host),
                        [&] { return !platform::pathExists(link); });
      }
    }
#else
    (void)platform::removeFile(link);
#endif
  }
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
