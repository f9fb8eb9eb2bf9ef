#pragma once
// A server ready to run download jobs: the terms accepted, an output folder
// of its own and a bin folder with the tools a measurement chose; a client
// for the job routes on one keep-alive connection; and filling the list
// with finished jobs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "common/result.h"
#include "core/run_state.h"
#include "support/test_support.h"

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
  static Result<ApiClient> open(const std::string& token, std::uint16_t port = kPort);

  // The answer when its status is 200; otherwise a failure naming the route.
  Result<test::HttpAnswer> get(const std::string& target);
  Result<test::HttpAnswer> post(const std::string& target, const std::string& body);
  Result<nlohmann::json> getJSON(const std::string& target);

  // POST /api/download; the new job's id.
  Result<std::int64_t> download(const std::string& body);
  // GET /api/state's "active".
  Result<int> activeJobs();

 private:
  ApiClient(std::unique_ptr<test::HttpConnection> connection, std::string token, std::uint16_t port)
      : connection_(std::move(connection)), token_(std::move(token)), port_(port) {}
  Result<test::HttpAnswer> checked(const std::string& what, const test::HttpCall& call);

  std::unique_ptr<test::HttpConnection> connection_;
  std::string token_;
  std::uint16_t port_;
};

struct JobServer {
  // Starts binary on a fresh sandbox prepared for downloads, with extra
  // environment entries, and reads its token.
  static Result<std::unique_ptr<JobServer>> start(const std::string& binary,
                                                  const ToolInstaller& tools,
                                                  const std::vector<std::string>& environment = {});

  std::unique_ptr<Server> server;
  core::Paths paths;
  std::string outDir;
  std::string token;
};

// A server whose jobs run the stand-in as yt-dlp with the script in scriptFile.
Result<std::unique_ptr<JobServer>> standInServer(const std::string& binary,
                                                 const std::string& standIn,
                                                 const std::string& scriptFile);

// The body of POST /api/download.
std::string downloadBody(const std::string& url, const std::string& mode = "video");

// Polls GET /api/state until no job is active; fails after limitSeconds.
Result<void> waitUntilIdle(ApiClient& api, int limitSeconds);

// Adds count jobs that end at once (the stand-in's script says so), a few
// hundred at a time so that the machine is never flooded with children;
// their links are numbered on from nextUrl.
Result<void> fillJobs(ApiClient& api, int count, int& nextUrl);

}  // namespace orl::bench
