#include "job_server.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/settings.h"
#include "bench_support.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orl::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ToolInstaller standInTools(const std::string& standInBinary) {
  return [standInBinary](const core::Paths& paths) -> Result<void> {
    std::error_code error;
    fs::copy_file(standInBinary, paths.ytdlp, error);
    if (error) return fail("cannot copy the yt-dlp stand-in: " + error.message());
    return {};
  };
}

ToolInstaller realTools() {
  return [](const core::Paths& paths) -> Result<void> {
    const std::pair<const char*, const std::string*> tools[] = {
        {"yt-dlp", &paths.ytdlp}, {"ffmpeg", &paths.ffmpeg}, {"ffprobe", &paths.ffprobe}};
    for (const auto& [name, target] : tools) {
      const std::string found = platform::findOnPath(name);
      if (found.empty()) return fail(std::string(name) + " is not on PATH");
      std::error_code error;
      fs::create_symlink(found, *target, error);
      if (error) return fail("cannot link " + std::string(name) + ": " + error.message());
    }
    return {};
  };
}

Result<ApiClient> ApiClient::open(const std::string& token) {
  auto connection = Connection::open(kPort, 30s);
  if (!connection) return std::unexpected(connection.error());
  return ApiClient(std::move(*connection), token);
}

Result<Answer> ApiClient::checked(const std::string& what, const std::string& request) {
  auto answer = connection_.exchange(request);
  if (!answer) return fail(what + ": " + answer.error().message);
  if (answer->status != 200) {
    return fail(what + " answered " + std::to_string(answer->status) + ": " +
                answer->body.substr(0, 200));
  }
  return answer;
}

Result<Answer> ApiClient::get(const std::string& target) {
  return checked("GET " + target, getRequest(target, kPort, token_));
}

Result<Answer> ApiClient::post(const std::string& target, const std::string& body) {
  return checked("POST " + target, postRequest(target, body, kPort, token_));
}

Result<nlohmann::json> ApiClient::getJSON(const std::string& target) {
  auto answer = get(target);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded()) return fail("GET " + target + " answered no JSON");
  return parsed;
}

Result<std::int64_t> ApiClient::download(const std::string& body) {
  auto answer = post("/api/download", body);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer()) {
    return fail("POST /api/download answered no id: " + answer->body.substr(0, 200));
  }
  return parsed["id"].get<std::int64_t>();
}

Result<int> ApiClient::activeJobs() {
  auto state = getJSON("/api/state");
  if (!state) return std::unexpected(state.error());
  if (!state->is_object() || !(*state)["active"].is_number_integer()) {
    return fail("GET /api/state has no \"active\" count");
  }
  return (*state)["active"].get<int>();
}

Result<std::unique_ptr<JobServer>> JobServer::start(const std::string& binary,
                                                    const ToolInstaller& tools,
                                                    const std::vector<std::string>& environment) {
  core::Paths paths;
  std::string outDir;
  ServerSetup setup;
  setup.environment = environment;
  setup.prepare = [&](const ServerFolders& folders) -> Result<void> {
    paths = core::resolvePaths(folders.dataHome.string(), folders.configHome.string(), "");
    outDir = (folders.root / "out").string();
    for (const std::string& folder : {paths.binDir, outDir}) {
      if (auto made = platform::createDirectories(folder); !made) return made;
    }
    if (auto accepted = core::writeAgreement(paths, std::chrono::system_clock::now()); !accepted) {
      return fail("cannot accept the terms: " + accepted.error().message);
    }
    if (auto written = platform::writeFile(paths.outdirFile, outDir + "\n"); !written) {
      return written;
    }
    return tools(paths);
  };
  auto process = startAndWait(binary, setup);
  if (!process) return std::unexpected(process.error());
  auto token = readToken();
  if (!token) return std::unexpected(token.error());
  return std::unique_ptr<JobServer>(
      new JobServer{std::move(*process), std::move(paths), std::move(outDir), std::move(*token)});
}

Result<void> waitUntilIdle(ApiClient& api, int limitSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    auto active = api.activeJobs();
    if (!active) return std::unexpected(active.error());
    if (*active == 0) return {};
    if (Clock::now() > deadline) {
      return fail(std::to_string(*active) + " jobs were still active after " +
                  std::to_string(limitSeconds) + " s");
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace orl::bench
