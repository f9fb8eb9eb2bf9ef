/*
 * Runs the program in a sandbox and drives it over local HTTP for integration tests. SetUp
 * prepares the folders and files, a test then installs the tools it needs, and start launches the
 * process and takes the capability token from its page. The requests and job polling depend on
 * that token, so they come after start. The log and pid files named in the environment at launch
 * are what the later checks on runs and processes read.
 */
#include "integration/download_instance.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"

namespace orl::test {

namespace fs = std::filesystem;
namespace pn = orl::pathnames;

namespace {
// The port is repeated in both strings and in the skip message, so change them together.
constexpr std::uint16_t kPort = 47653;
const std::string kHost = "127.0.0.1:47653";
const std::string kOrigin = "http://127.0.0.1:47653";
}  // namespace

void DownloadInstance::SetUp() {
  // The port is fixed, so with another program on it the requests would reach that program; the
  // test is skipped instead.
  if (!portFree(kPort)) GTEST_SKIP() << "port 47653 is in use by another program";
  paths = core::resolvePaths(sandbox.dataHome(), sandbox.configHome(), "");
  ASSERT_TRUE(platform::createDirectories(paths.binDir));
  ASSERT_TRUE(platform::createDirectories(outDir()));
  ASSERT_TRUE(core::writeAgreement(paths, std::chrono::system_clock::now()));
  ASSERT_TRUE(platform::writeFile(paths.outdirFile, outDir() + "\n"));
}

void DownloadInstance::TearDown() {
  instance.reset();
  sandbox.killBrowsers();
}

void DownloadInstance::installStandIn() {
  // copy_file throws when the target exists, so use this or installRealTools in a test, not both.
  fs::copy_file(fs::path(helperDir()) / ORL_FAKE_YTDLP_NAME, paths.ytdlp);
}

std::string DownloadInstance::standInProgram() {
  // Reads at most 64 MiB; a failed read comes back as an empty string.
  return platform::readFile(pn::join(helperDir(), ORL_FAKE_YTDLP_NAME), 64 << 20).value_or("");
}

bool DownloadInstance::installRealTools() {
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"yt-dlp", paths.ytdlp}, {"ffmpeg", paths.ffmpeg}, {"ffprobe", paths.ffprobe}};
  for (const auto& [name, target] : tools) {
    const std::string found = platform::findOnPath(name);
    // Links made before the missing tool stay in place: without ffmpeg, the yt-dlp link is already
    // there when this returns false.
    if (found.empty()) return false;
    fs::create_symlink(found, target);
  }
  return true;
}

void DownloadInstance::start(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = {"ORL_NOWINDOW=1",
                                  "ORL_FAKE_YTDLP_LOG=" + sandbox.path("ytdlp.log"),
                                  "ORL_FAKE_YTDLP_PIDS=" + sandbox.path("ytdlp.pids")};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  instance = std::make_unique<OrlindeInstance>(sandbox, std::vector<std::string>{}, env);
  ASSERT_TRUE(instance->started());
  // The page can be fetched once the ping answers. A failed ASSERT leaves only this function, so
  // the calling test has to check for it.
  ASSERT_TRUE(waitForPing(kPort));
  token = tokenFromPage(httpCall(kPort, {.target = "/"}).body);
  ASSERT_EQ(token.size(), 64u);
}

std::vector<std::int64_t> DownloadInstance::pidsListedIn(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::int64_t> pids;
  // Stops at the first text that is not a number; a missing file gives an empty list.
  for (std::int64_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

void DownloadInstance::writeScript(const std::string& text) const {
  ASSERT_TRUE(platform::writeFile(scriptFile(), text));
}

void DownloadInstance::openGate() const { ASSERT_TRUE(platform::writeFile(gate(), "")); }

HttpAnswer DownloadInstance::get(const std::string& target) const {
  return httpCall(kPort,
                  {.target = target, .headers = {{"Host", kHost}, {"X-ORL-Capability", token}}});
}

HttpAnswer DownloadInstance::post(const std::string& target, const std::string& body) const {
  return httpCall(kPort, {.method = "POST",
                          .target = target,
                          .headers = {{"Host", kHost},
                                      {"X-ORL-Capability", token},
                                      {"Origin", kOrigin},
                                      {"Content-Type", "application/json"}},
                          .body = body});
}

nlohmann::json DownloadInstance::state() const {
  // With exceptions off, a body that is not JSON yields a discarded value rather than a throw.
  return nlohmann::json::parse(get("/api/state").body, nullptr, false);
}

nlohmann::json DownloadInstance::jobs() const {
  return nlohmann::json::parse(get("/api/jobs").body, nullptr, false);
}

std::int64_t DownloadInstance::download(const std::string& body) const {
  const HttpAnswer answer = post("/api/download", body);
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
  // Returns 0 when the answer carries no id, after the EXPECT has recorded any wrong status.
  return parsed.is_object() && parsed.contains("id") ? parsed["id"].get<std::int64_t>() : 0;
}

nlohmann::json DownloadInstance::waitForJob(std::int64_t id,
                                            const std::function<bool(const nlohmann::json&)>& pred,
                                            std::chrono::milliseconds limit) const {
  nlohmann::json last;
  const bool matched = waitFor(
      [&] {
        for (const auto& j : jobs()) {
          if (j["id"] == id) {
            // Kept on every sighting, so a timeout can report the job's last state. It stays null
            // if the job never appears.
            last = j;
            return pred(j);
          }
        }
        return false;
      },
      limit);
  EXPECT_TRUE(matched) << "job " << id << " as last seen: " << last.dump();
  return last;
}

bool DownloadInstance::jobFilesGone() const {
  for (const auto& entry : fs::directory_iterator(sandbox.tempDir())) {
    if (entry.path().filename().string().starts_with("orlinde_")) return false;
  }
  return true;
}

std::size_t DownloadInstance::loggedRuns() const {
  std::ifstream log(sandbox.path("ytdlp.log"));
  // A log that does not exist yet counts as 0 runs.
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  return lines;
}

bool DownloadInstance::standInProcessesGone() const {
  std::ifstream pids(sandbox.path("ytdlp.pids"));
  std::vector<std::int64_t> all;
  for (std::int64_t pid; pids >> pid;) all.push_back(pid);
  return waitFor([&] {
    return std::ranges::none_of(all, [](auto pid) { return platform::processAlive(pid); });
  });
}

std::vector<std::string> DownloadInstance::processesMentioning(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error code makes a system without /proc give an empty result here instead of a throw.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // A process may end during the scan; its command line then reads as empty and a non-empty
    // marker does not match.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments are separated by NUL bytes; as spaces, they let a marker such as "-o file" match
    // across two arguments.
    std::ranges::replace(cmd, '\0', ' ');
    if (cmd.find(marker) != std::string::npos) found.push_back(cmd);
  }
  return found;
}

}  // namespace orl::test
