/*
 * Gives tests a private folder, a polling wait and environment changes that are undone afterwards.
 * In EnvOverride, the path and PATH helpers all go through set, which records the previous value
 * before changing it, and the destructor plays that record back. The environment belongs to the
 * whole process, so overrides should be nested, not overlapped between threads.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace fs = std::filesystem;

namespace orl::test {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p =
        fs::temp_directory_path() / ("orl-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another attempt instead of a shared folder.
    if (fs::create_directory(p, ec)) {
      // Canonical, so tests compare against the same spelling the program resolves.
      path_ = fs::canonical(p).string();
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing, which in a destructor would end the
  // process.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
  // Joined as text: a narrow filesystem::path would read UTF-8 names in the
  // Windows ANSI code page.
  return pathnames::join(path_, name);
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit,
             std::chrono::microseconds every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Tested before the clock, so pred runs at least once even with a limit of zero, and once more
    // after the last sleep. The wait can therefore overrun the limit by one interval.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
}

std::string helperDir() {
  const char* dir = std::getenv("ORL_TEST_HELPERS");
  return dir ? dir : ORL_TEST_HELPERS_BUILT;
}

EnvOverride::~EnvOverride() {
  // Newest first, so a variable set twice ends at its first value: after A, B, C the record holds
  // A and B, and B is restored before A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    (void)platform::setEnv(it->first, it->second);
  }
}

void EnvOverride::set(const std::string& name, const std::string& value) {
  saved_.emplace_back(name, platform::getEnv(name));
  EXPECT_TRUE(platform::setEnv(name, value)) << name;
}

void EnvOverride::pointHomeAt(const std::string& home) {
#ifdef _WIN32
  set("USERPROFILE", home);
#else
  set("HOME", home);
  set("XDG_CONFIG_HOME", pathnames::join(home, ".config"));
#endif
}

void EnvOverride::pointShortcutFoldersInto(const std::string& dir) {
#ifdef _WIN32
  set("USERPROFILE", pathnames::join(dir, "profile"));
  set("OneDrive", "");
  set("APPDATA", pathnames::join(dir, "roaming"));
#else
  set("HOME", pathnames::join(dir, "profile"));
  set("XDG_CONFIG_HOME", pathnames::join(dir, "config"));
  set("XDG_DATA_HOME", pathnames::join(dir, "data"));
#endif
}

void EnvOverride::putStandInOnPath(const std::string& folder, const std::string& name,
                                   const std::string& log) {
  EXPECT_TRUE(platform::createDirectories(folder));
  const std::string command = pathnames::join(folder, name);
  // Without an error_code argument a failed copy throws, which ends the test at this point.
  std::filesystem::copy_file(pathnames::join(helperDir(), ORL_FAKE_BROWSER_NAME), command,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(command, std::filesystem::perms::owner_all);
#ifdef _WIN32
  set("PATH", folder + ";" + platform::getEnv("PATH"));
#else
  set("PATH", folder + ":" + platform::getEnv("PATH"));
#endif
  set("ORL_FAKE_BROWSER_LOG", log);
  set("ORL_FAKE_BROWSER_LIFETIME_MS", "0");
}

}  // namespace orl::test
