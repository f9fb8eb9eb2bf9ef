/*
 * Prepares servers that can run download jobs and drives them over HTTP. JobServer::start() hands
 * Server::startOrlinde() a callback that fills the sandbox before the program launches, then reads
 * the token from the running server's page. ApiClient sends that token with its calls over a
 * single connection, so they go one at a time and a second thread needs a client of its own.
 * Filling the list and waiting for idle are built on those calls, and the first failure travels up
 * as a Result.
 */
#include "job_server.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orl::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each batch of the fill ends before the next starts.
constexpr int kFillBatch = 200;

}  // namespace

// The path is captured by value because the installer may outlive the argument. copy_file without
// options fails when the target exists, so the bin folder must be there and hold no yt-dlp yet.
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
    // Pairs each program name with the place in paths where its link goes. The pointers refer into
    // the caller's paths and are used only during this call.
    const std::pair<const char*, const std::string*> tools[] = {
        {"yt-dlp", &paths.ytdlp}, {"ffmpeg", &paths.ffmpeg}, {"ffprobe", &paths.ffprobe}};
    for (const auto& [name, target] : tools) {
      const std::string found = platform::findOnPath(name);
      if (found.empty()) return fail(std::string(name) + " is not on PATH");
      std::error_code error;
      // Fails when something already has that name, so this too needs a fresh bin folder.
      fs::create_symlink(found, *target, error);
      if (error) return fail("cannot link " + std::string(name) + ": " + error.message());
    }
    return {};
  };
}

Result<ApiClient> ApiClient::open(const std::string& token, std::uint16_t port) {
  auto connection = std::make_unique<test::HttpConnection>(port);
  if (!connection->connected()) {
    return fail("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return ApiClient(std::move(connection), token, port);
}

// Both get() and post() pass through here, so callers only see answers with status 200. Status 0
// means that no answer came; for other statuses the message quotes at most 200 bytes of the body.
Result<test::HttpAnswer> ApiClient::checked(const std::string& what, const test::HttpCall& call) {
  auto answer = connection_->exchange(test::requestBytes(port_, call));
  if (answer.status == 0) return fail(what + ": no answer");
  if (answer.status != 200) {
    return fail(what + " answered " + std::to_string(answer.status) + ": " +
                answer.body.substr(0, 200));
  }
  return answer;
}

Result<test::HttpAnswer> ApiClient::get(const std::string& target) {
  return checked("GET " + target, {.target = target, .headers = {{"X-ORL-Capability", token_}}});
}

Result<test::HttpAnswer> ApiClient::post(const std::string& target, const std::string& body) {
  // A POST carries the server's own origin besides the token, as a browser showing its page would
  // send it.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  return checked("POST " + target, {.method = "POST",
                                    .target = target,
                                    .headers = {{"Origin", origin},
                                                {"X-ORL-Capability", token_},
                                                {"Content-Type", "application/json"}},
                                    .body = body});
}

Result<nlohmann::json> ApiClient::getJSON(const std::string& target) {
  auto answer = get(target);
  if (!answer) return std::unexpected(answer.error());
  // The last argument turns exceptions off: malformed text yields a discarded value, which is
  // checked next.
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded()) return fail("GET " + target + " answered no JSON");
  return parsed;
}

Result<std::int64_t> ApiClient::download(const std::string& body) {
  auto answer = post("/api/download", body);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  // A discarded value is no object, so malformed JSON ends here as well. The type is checked
  // before get(), which would throw on a mismatch.
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer()) {
    return fail("POST /api/download answered no id: " + answer->body.substr(0, 200));
  }
  return parsed["id"].get<std::int64_t>();
}

Result<int> ApiClient::activeJobs() {
  auto state = getJSON("/api/state");
  if (!state) return std::unexpected(state.error());
  // A missing "active" is added as null by operator[] and so fails the integer check. The object
  // test must come first, since operator[] with a key throws on an array or a number.
  if (!state->is_object() || !(*state)["active"].is_number_integer()) {
    return fail("GET /api/state has no \"active\" count");
  }
  return (*state)["active"].get<int>();
}

Result<std::unique_ptr<JobServer>> JobServer::start(const std::string& binary,
                                                    const ToolInstaller& tools,
                                                    const std::vector<std::string>& environment) {
  auto job = std::make_unique<JobServer>();
  // Runs inside startOrlinde(), before the program exists, so it can fill job by reference. The
  // paths come from the sandbox's own homes, and the folders are made first because the later
  // steps write into them.
  auto prepare = [&](const test::Sandbox& sandbox) -> Result<void> {
    job->paths = core::resolvePaths(sandbox.dataHome(), sandbox.configHome(), "");
    job->outDir = sandbox.path("out");
    for (const std::string& folder : {job->paths.binDir, job->outDir}) {
      if (auto made = platform::createDirectories(folder); !made) return made;
    }
    if (auto accepted = core::writeAgreement(job->paths, std::chrono::system_clock::now());
        !accepted) {
      return fail("cannot accept the terms: " + accepted.error().message);
    }
    if (auto written = platform::writeFile(job->paths.outdirFile, job->outDir + "\n"); !written) {
      return written;
    }
    return tools(job->paths);
  };
  auto server = Server::startOrlinde(binary, environment, prepare);
  if (!server) return std::unexpected(server.error());
  job->server = std::move(*server);
  // Uses the default port, the same one startOrlinde() starts on.
  auto token = readToken();
  if (!token) return std::unexpected(token.error());
  job->token = std::move(*token);
  return job;
}

Result<std::unique_ptr<JobServer>> standInServer(const std::string& binary,
                                                 const std::string& standIn,
                                                 const std::string& scriptFile) {
  return JobServer::start(binary, standInTools(standIn), {"ORL_FAKE_YTDLP_SCRIPT=" + scriptFile});
}

std::string downloadBody(const std::string& url, const std::string& mode) {
  return nlohmann::json{{"url", url}, {"mode", mode}}.dump();
}

Result<void> waitUntilIdle(ApiClient& api, int limitSeconds) {
  Result<int> active = 0;
  const bool idle = test::waitFor(
      [&] {
        active = api.activeJobs();
        // A failed call ends the polling too, so it is reported at once and not after the limit.
        return !active || *active == 0;
      },
      std::chrono::seconds(limitSeconds));
  // Checked before idle, because a failed call also makes waitFor() succeed.
  if (!active) return std::unexpected(active.error());
  if (!idle) {
    return fail(std::to_string(*active) + " jobs were still active after " +
                std::to_string(limitSeconds) + " s");
  }
  return {};
}

// Works in batches and waits for each to finish: a count of 450 goes out as 200, 200 and 50. The
// limit of 120 s applies to each batch, not to the whole fill.
Result<void> fillJobs(ApiClient& api, int count, int& nextUrl) {
  for (int added = 0; added < count;) {
    const int batch = std::min(kFillBatch, count - added);
    for (int i = 0; i < batch; ++i) {
      // nextUrl is the caller's variable, so a later fill carries on from there and no link is
      // repeated.
      auto id = api.download(downloadBody("https://example.com/v" + std::to_string(nextUrl++)));
      if (!id) return std::unexpected(id.error());
    }
    if (auto idle = waitUntilIdle(api, 120); !idle) return idle;
    added += batch;
  }
  return {};
}

}  // namespace orl::bench
