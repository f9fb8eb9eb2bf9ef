#include "support/orlinde_instance.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace orl::test {

Sandbox::Sandbox() {
  for (const auto& dir : {home(), dataHome(), configHome(), tempDir(), fakeBin()}) {
    fs::create_directories(dir);
  }
}

void Sandbox::installFakeBrowser(const std::string& commandName) {
  fs::create_symlink(fs::path(helperDir()) / ORL_FAKE_BROWSER_NAME,
                     fs::path(fakeBin()) / commandName);
}

std::vector<std::string> Sandbox::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {
      "HOME=" + home(),
      "XDG_DATA_HOME=" + dataHome(),
      "XDG_CONFIG_HOME=" + configHome(),
      "TMPDIR=" + tempDir(),
      // Only our fakes: a browser installed on this machine must not be found.
      "PATH=" + fakeBin(),
      "ORL_FAKE_BROWSER_LOG=" + browserLog(),
      "ORL_FAKE_BROWSER_CHILD_PIDS=" + browserPids(),
  };
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::vector<std::string>> Sandbox::browserStarts() const {
  std::vector<std::vector<std::string>> starts;
  std::ifstream log(browserLog());
  std::string line;
  while (std::getline(log, line)) {
    std::vector<std::string> args;
    std::stringstream fields(line);
    std::string arg;
    while (std::getline(fields, arg, '\t')) args.push_back(arg);
    starts.push_back(args);
  }
  return starts;
}

void Sandbox::killBrowsers() const {
  std::ifstream pids(browserPids());
  std::int64_t pid;
  while (pids >> pid) platform::killTree(pid);
}

std::string orlindeBinary() {
  return std::getenv("ORLINDE_BINARY") ? std::getenv("ORLINDE_BINARY") : ORLINDE_BINARY_BUILT;
}

OrlindeInstance::OrlindeInstance(const Sandbox& sandbox, std::vector<std::string> args,
                                 std::vector<std::string> extraEnv)
    : OrlindeInstance(orlindeBinary(), sandbox, std::move(args), std::move(extraEnv)) {}

OrlindeInstance::OrlindeInstance(const std::string& binary, const Sandbox& sandbox,
                                 std::vector<std::string> args, std::vector<std::string> extraEnv) {
  platform::StartOptions options;
  options.ownProcessGroup = true;
  options.environment = sandbox.environment(extraEnv);
  startedAt_ = std::chrono::steady_clock::now();
  auto process = platform::startProcess(binary, args, options);
  if (!process) return;
  process_ = std::move(*process);
  waiter_ = std::thread([this] {
    exitCode_ = process_.wait();
    exited_ = true;
  });
}

OrlindeInstance::~OrlindeInstance() {
  if (!process_.valid()) return;
  if (!exited_) platform::killTree(process_.pid());
  waiter_.join();
}

std::optional<int> OrlindeInstance::waitForExit(std::chrono::milliseconds limit) {
  if (!waitFor([this] { return exited_.load(); }, limit)) return std::nullopt;
  return exitCode_.load();
}

std::optional<long> OrlindeInstance::residentKiB() const {
  if (!started() || exited_) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> OrlindeInstance::cpuTime() const {
#ifdef _WIN32
  return std::nullopt;
#else
  if (!started() || exited_) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it start at
  // the third, and utime and stime are the 14th and 15th.
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return std::nullopt;
  return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / ticksPerSecond);
#endif
}

bool waitForPing(std::uint16_t port, std::chrono::milliseconds limit) {
  return waitFor(
      [port] {
        auto answer = httpCall(port, {.target = "/api/ping"}, std::chrono::seconds(2));
        return answer.status == 200 && answer.body == "orlinde";
      },
      limit);
}

bool portFree(std::uint16_t port) {
  return rawExchange(port, "", std::chrono::milliseconds(500)).empty() &&
         httpCall(port, {.target = "/api/ping"}, std::chrono::seconds(1)).status == 0;
}

std::string tokenFromPage(const std::string& page) {
  static const std::regex kToken("[0-9a-f]{64}");
  std::smatch match;
  return std::regex_search(page, match, kToken) ? match.str() : "";
}

void killProcessesMentioning(const std::string& marker) {
  const std::int64_t self = platform::currentProcessId();
  for (int pass = 0; pass < 3; ++pass) {
    bool found = false;
    std::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
      const std::string name = entry->path().filename().string();
      if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      const std::int64_t pid = std::atoll(name.c_str());
      if (pid == self) continue;
      // Empty when the process is already gone.
      std::ifstream in(entry->path() / "cmdline", std::ios::binary);
      const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find(marker) == std::string::npos) continue;
      found = true;
      platform::killTree(pid);
    }
    if (!found) return;
    // Children started in between are caught by the next pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orl::test
