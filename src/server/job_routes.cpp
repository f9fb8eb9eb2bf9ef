#include "server/job_routes.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "jobs/download_request.h"
#include "jobs/link_check.h"
#include "platform/files.h"
#include "platform/process.h"
#include "server/json_io.h"

namespace orl::server {
namespace {

struct JobCreated {
  std::int64_t id = 0;
  static constexpr auto jsonFields() { return std::tuple(json::field("id", &JobCreated::id)); }
};

// The sentence of the first check the request fails; a body that cannot
// be read is refused as a bad link.
std::optional<std::string_view> refusal(http::Request& req, jobs::DownloadRequest& r) {
  if (!json::readJSON(req, r)) return jobs::kLinkRefusal;
  return jobs::downloadRefusal(r);
}

// Reads {"id"} and checks its range; answers the failure itself.
std::optional<std::int64_t> requireJobId(http::Request& req, http::Response& res) {
  JobRef ref;
  if (!json::requireJSON(res, req, ref)) return std::nullopt;
  if (ref.id < 1 || ref.id > std::numeric_limits<std::int32_t>::max()) {
    json::writeError(res, 400, "Invalid job id.");
    return std::nullopt;
  }
  return ref.id;
}

// A handler for a route that reads an id, does its work and answers ok.
template <class Work>
http::Handler idRoute(Work work) {
  return [work](http::Request& req, http::Response& res) {
    const auto id = requireJobId(req, res);
    if (!id) return;
    work(*id);
    json::writeOk(res);
  };
}

constexpr std::string_view kFileGone = "The file was moved or deleted.";

// A handler for a route that acts on a job's finished file: with the file
// where the job saved it; with the output folder when the job saved none.
// A file that has gone since is said, not replaced by another place.
template <class WithFile>
http::Handler fileRoute(AppContext& app, WithFile withFile) {
  return [&app, withFile](http::Request& req, http::Response& res) {
    const auto id = requireJobId(req, res);
    if (!id) return;
    const std::string file = app.jobs.fileOf(*id);
    if (file.empty()) {
      platform::openForUser({app.output.folder()});
    } else if (!platform::pathExists(file)) {
      json::writeError(res, 404, kFileGone);
      return;
    } else {
      withFile(file);
    }
    json::writeOk(res);
  };
}

}  // namespace

http::Handler downloadHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    jobs::DownloadRequest r;
    if (const auto sentence = refusal(req, r)) {
      json::writeError(res, 400, *sentence);
      return;
    }
    const jobs::JobPtr queued = app.jobs.submit(jobs::requestedJob(r));
    json::writeJSON(res, 200, JobCreated{queued->id});
  };
}

http::Handler jobsHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    app.state.activity.touch();
    json::writeJSONText(res, 200, app.jobs.listJSON());
  };
}

http::Handler cancelJobHandler(AppContext& app) {
  return idRoute([&app](std::int64_t id) { app.jobs.cancelJob(id); });
}

http::Handler retryJobHandler(AppContext& app) {
  return idRoute([&app](std::int64_t id) { app.jobs.retryJob(id); });
}

http::Handler removeJobHandler(AppContext& app) {
  return idRoute([&app](std::int64_t id) { app.jobs.removeJob(id); });
}

http::Handler clearJobsHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    app.jobs.clearFinished();
    json::writeOk(res);
  };
}

http::Handler showJobHandler(AppContext& app) {
  return fileRoute(app, [](const std::string& file) { platform::showInFolder(file); });
}

http::Handler openJobHandler(AppContext& app) {
  return fileRoute(app, [](const std::string& file) { platform::openForUser({file}); });
}

}  // namespace orl::server
