#pragma once
// A server ready to run download jobs: the terms accepted, an output folder
// of its own and a bin folder with the tools a measurement chose; and a
// client for the job routes on one keep-alive connection.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_state.h"
#include "common/result.h"
#include "loopback_http.h"
#include "server_process.h"

namespace orl::bench {

// Puts yt-dlp, ffmpeg and ffprobe (or what stands in for them) into the bin
// folder of paths.
using ToolInstaller = std::function<Result<void>(const core::Paths& paths)>;

// Copies the scripted stand-in in as yt-dlp.
ToolInstaller standInTools(const std::string& standInBinary);
// Links the machine's yt-dlp, ffmpeg and ffprobe found on PATH.
ToolInstaller realTools();

// Calls on the API over one keep-alive connection.
class ApiClient {
 public:
  static Result<ApiClient> open(const std::string& token);

  // The answer when its status is 200; otherwise a failure naming the route.
  Result<Answer> get(const std::string& target);
  Result<Answer> post(const std::string& target, const std::string& body);
  Result<nlohmann::json> getJSON(const std::string& target);

  // POST /api/download; the new job's id.
  Result<std::int64_t> download(const std::string& body);
  // GET /api/state's "active".
  Result<int> activeJobs();

 private:
  ApiClient(Connection connection, std::string token)
      : connection_(std::move(connection)), token_(std::move(token)) {}
  Result<Answer> checked(const std::string& what, const std::string& request);

  Connection connection_;
  std::string token_;
};

struct JobServer {
  // Starts binary on a fresh data folder prepared for downloads, with extra
  // environment entries, and reads its token.
  static Result<std::unique_ptr<JobServer>> start(const std::string& binary,
                                                  const ToolInstaller& tools,
                                                  const std::vector<std::string>& environment = {});

  ServerProcess process;
  core::Paths paths;
  std::string outDir;
  std::string token;
};

// Polls GET /api/state until no job is active; fails after limitSeconds.
Result<void> waitUntilIdle(ApiClient& api, int limitSeconds);

}  // namespace orl::bench
