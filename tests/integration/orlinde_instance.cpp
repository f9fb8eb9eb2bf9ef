/*
 * Runs a program as a child process inside a throwaway directory tree and watches it from the
 * test. The sandbox's folders, fake commands and log files reach the child through its
 * environment, and the fake browser's logs are read back from the same paths. A waiter thread
 * collects the exit code, which the test polls for through atomics, while free functions probe
 * ports over loopback.
 */
#include "integration/orlinde_instance.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  fs::create_symlink(fs::path(helperDir()) / ORL_FAKE_BROWSER_NAME, fs::path(fakeBin()) / commandName);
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

// One inner list per log line, split at tabs: "a\tb" gives {"a", "b"}. A log that does not exist
// yet gives an empty result, so callers can poll.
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
  // Reading stops at the first text that is not a number; a missing file kills nothing.
  std::int64_t pid;
  while (pids >> pid) platform::killTree(pid);
}

OrlindeInstance::OrlindeInstance(const Sandbox& sandbox, std::vector<std::string> args,
                                 std::vector<std::string> extraEnv) {
  const char* binary = std::getenv("ORLINDE_BINARY");
  platform::StartOptions options;
  options.ownProcessGroup = true;
  options.environment = sandbox.environment(extraEnv);
  auto process = platform::startProcess(binary ? binary : "", args, options);
  // No waiter thread exists after a failed start, so the destructor must return before its join.
  if (!process) return;
  process_ = std::move(*process);
  waiter_ = std::thread([this] {
    // Stored before exited_ is set, so whoever sees exited_ true reads the final code.
    exitCode_ = process_.wait();
    exited_ = true;
  });
}

OrlindeInstance::~OrlindeInstance() {
  if (!process_.valid()) return;
  // Without the kill, the join below would block for as long as the program runs.
  if (!exited_) platform::killTree(process_.pid());
  waiter_.join();
}

// Empty means still running at the limit; an exit code of 0 is still a value.
std::optional<int> OrlindeInstance::waitForExit(std::chrono::milliseconds limit) {
  if (!waitFor([this] { return exited_.load(); }, limit)) return std::nullopt;
  return exitCode_.load();
}

bool waitForPing(std::uint16_t port, std::chrono::milliseconds limit) {
  return waitFor(
      [port] {
        // The body is compared too, so another server answering 200 on this port does not count.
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
  // Takes the first 64 lowercase hex digits in a row, even from a longer run.
  static const std::regex kToken("[0-9a-f]{64}");
  std::smatch match;
  return std::regex_search(page, match, kToken) ? match.str() : "";
}

}  // namespace orl::test
