// Environment and well-known folders on Windows.

#include "platform/environment.h"

#include <windows.h>
// After windows.h: the known-folder GUIDs are defined in this file.
#include <initguid.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/pathnames.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

namespace {

using win32::toUtf8;
using win32::toWide;
constexpr auto kWin = pathnames::Flavour::windows;

// Calls that fill a buffer and answer the size they need when it is too small.
template <class Fill>
std::wstring fillBuffer(Fill fill) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  while (true) {
    const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

}  // namespace

std::string getEnv(std::string_view name) {
  auto wideName = toWide(name);
  if (!wideName || wideName->empty()) return "";
  return toUtf8(fillBuffer([&](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(wideName->c_str(), buffer, size);
  }));
}

Result<void> setEnv(const std::string& name, const std::string& value) {
  auto wideName = toWide(name);
  auto wideValue = toWide(value);
  if (!wideName || !wideValue || wideName->empty())
    return fail("setenv " + name + ": invalid argument");
  if (!SetEnvironmentVariableW(wideName->c_str(), value.empty() ? nullptr : wideValue->c_str())) {
    const DWORD err = GetLastError();
    // Removing a variable that is not there is no failure.
    if (!(value.empty() && err == ERROR_ENVVAR_NOT_FOUND))
      return win32::failWin("setenv", name, err);
  }
  return {};
}

std::vector<std::string> environmentList() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
    out.push_back(toUtf8(entry));
  FreeEnvironmentStringsW(block);
  return out;
}

std::string homeDir() {
  std::string home = getEnv("USERPROFILE");
  if (!home.empty()) return home;
  wchar_t* path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path)
    home = toUtf8(path);
  CoTaskMemFree(path);
  return home;
}

std::string tempDir() {
  const std::wstring temp =
      fillBuffer([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
  return temp.empty() ? std::string() : pathnames::clean(kWin, toUtf8(temp));
}

std::string browserProfileBaseDir() { return tempDir(); }

std::string localAppDataDir() {
  const std::string dir = getEnv("LOCALAPPDATA");
  if (!dir.empty()) return dir;
  return pathnames::join(kWin, {homeDir(), "AppData", "Local"});
}

std::string roamingAppDataDir() {
  const std::string dir = getEnv("APPDATA");
  return dir.empty() ? localAppDataDir() : dir;
}

std::string downloadsDir() {
  const std::string profile = getEnv("USERPROFILE");
  return pathnames::join(kWin, profile.empty() ? homeDir() : profile, "Downloads");
}

std::vector<std::string> shortcutFolders() {
  std::vector<std::string> folders;
  const std::pair<std::string_view, std::vector<std::string_view>> known[] = {
      {"USERPROFILE", {"Desktop"}},
      {"OneDrive", {"Desktop"}},
      {"APPDATA", {"Microsoft", "Windows", "Start Menu", "Programs"}},
  };
  for (const auto& [variable, below] : known) {
    std::string folder = getEnv(variable);
    if (folder.empty()) continue;
    for (auto part : below) folder = pathnames::join(kWin, folder, part);
    folders.push_back(folder);
  }
  return folders;
}

std::string_view shortcutExtension() { return ".lnk"; }

Result<std::string> currentDir() {
  const std::wstring dir =
      fillBuffer([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
  if (dir.empty()) return win32::failWin("getwd", "");
  return toUtf8(dir);
}

Result<void> changeDir(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail("chdir: invalid argument");
  if (!SetCurrentDirectoryW(wide->c_str())) return win32::failWin("chdir", path);
  return {};
}

Result<std::string> absolutePath(const std::string& path) {
  auto wide = toWide(path.empty() ? "." : path);
  if (!wide) return fail("abs: invalid argument");
  const std::wstring full = fillBuffer([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(wide->c_str(), size, buffer, nullptr);
  });
  if (full.empty()) return win32::failWin("abs", path);
  return pathnames::clean(kWin, toUtf8(full));
}

std::string withLinksResolved(const std::string& path) { return path; }

}  // namespace orl::platform

namespace orl::platform {

std::vector<std::string> commandLineArguments(int, char**) {
  // argv holds the ANSI code page's version of the command line; the UTF-16
  // one keeps every character.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace orl::platform
