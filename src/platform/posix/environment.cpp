// Environment and well-known folders on Linux, after the XDG base-directory
// and user-dirs conventions.

#include "platform/environment.h"

#include <cstdlib>
#include <fstream>

#include <pwd.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/pathnames.h"
#include "platform/posix/system_error.h"

extern char** environ;

namespace orl::platform {

namespace {

// An XDG variable counts only when it holds an absolute path.
std::string xdgVariable(std::string_view name) {
  std::string value = getEnv(name);
  return pathnames::isAbsolute(value) ? value : std::string();
}

// A folder from user-dirs.dirs (key "XDG_DOWNLOAD_DIR=", say): "$HOME/..."
// or an absolute path.
std::string configuredUserDir(std::string_view key) {
  std::ifstream in(pathnames::join(roamingAppDataDir(), "user-dirs.dirs"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.pop_back();
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value == "$HOME") return homeDir();
    if (value.starts_with("$HOME/")) {
      const std::string home = homeDir();
      if (home.empty()) return "";
      return pathnames::join(home, value.substr(6));
    }
    if (pathnames::isAbsolute(value)) return pathnames::clean(value);
    return "";
  }
  return "";
}

}  // namespace

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

Result<void> setEnv(const std::string& name, const std::string& value) {
  const int rc =
      value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
  if (rc != 0) return posix::failErrno("setenv", name);
  return {};
}

std::vector<std::string> environmentList() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

std::string homeDir() {
  std::string home = getEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::string tempDir() {
  const std::string dir = getEnv("TMPDIR");
  return pathnames::clean(dir.empty() ? "/tmp" : dir);
}

std::string browserProfileBaseDir() {
  // After su or sudo the variable may still name the first user's folder,
  // or one that is gone: only a folder of our own counts, else the cache.
  if (std::string dir = xdgVariable("XDG_RUNTIME_DIR"); !dir.empty()) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      return pathnames::clean(dir);
    }
  }
  if (std::string dir = xdgVariable("XDG_CACHE_HOME"); !dir.empty()) {
    return pathnames::clean(dir);
  }
  const std::string home = homeDir();
  return home.empty() ? std::string() : pathnames::join(home, ".cache");
}

std::string localAppDataDir() {
  const std::string dir = xdgVariable("XDG_DATA_HOME");
  if (!dir.empty()) return pathnames::clean(dir);
  return pathnames::join({homeDir(), ".local", "share"});
}

std::string roamingAppDataDir() {
  const std::string dir = xdgVariable("XDG_CONFIG_HOME");
  if (!dir.empty()) return pathnames::clean(dir);
  return pathnames::join(homeDir(), ".config");
}

std::string downloadsDir() {
  const std::string configured = configuredUserDir("XDG_DOWNLOAD_DIR=");
  if (!configured.empty()) return configured;
  return pathnames::join(homeDir(), "Downloads");
}

std::vector<std::string> shortcutFolders() {
  std::string desktop = configuredUserDir("XDG_DESKTOP_DIR=");
  if (desktop.empty()) desktop = pathnames::join(homeDir(), "Desktop");
  return {desktop, pathnames::join(localAppDataDir(), "applications")};
}

std::string_view shortcutExtension() { return ".desktop"; }

Result<std::string> currentDir() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return posix::failErrno("getwd", "");
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

Result<void> changeDir(const std::string& path) {
  if (posix::holdsNul(path)) return fail("chdir: invalid argument");
  if (::chdir(path.c_str()) != 0) return posix::failErrno("chdir", path);
  return {};
}

Result<std::string> absolutePath(const std::string& path) {
  if (pathnames::isAbsolute(path)) return pathnames::clean(path);
  auto cwd = currentDir();
  if (!cwd) return std::unexpected(cwd.error());
  return pathnames::join(*cwd, path);
}

std::string withLinksResolved(const std::string& path) {
  if (posix::holdsNul(path) || !pathnames::isAbsolute(path)) return path;
  // The part below the longest existing folder, joined back afterwards.
  std::string existing = pathnames::clean(path);
  std::vector<std::string> missing;
  while (::access(existing.c_str(), F_OK) != 0) {
    const std::string up = pathnames::parent(existing);
    if (up == existing) return path;
    missing.push_back(pathnames::baseName(existing));
    existing = up;
  }
  char* real = ::realpath(existing.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    resolved = pathnames::join(resolved, *it);
  }
  return resolved;
}

}  // namespace orl::platform

namespace orl::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace orl::platform
