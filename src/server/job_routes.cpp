#include "server/job_routes.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "common/text.h"
#include "jobs/child_process.h"
#include "jobs/link_check.h"
#include "platform/files.h"
#include "server/json_io.h"

namespace orl::server {
namespace {

constexpr std::string_view kLinkError = "Paste a full link that starts with http:// or https://";

struct JobCreated {
  std::int64_t id = 0;
  static constexpr auto jsonFields() { return std::tuple(json::field("id", &JobCreated::id)); }
};

std::string qualityLabel(const DownloadRequest& r) {
  if (r.mode == "mp3") return "MP3 audio";
  if (const std::string format = trimSpace(r.format); !format.empty()) return "Format " + format;
  if (r.height > 0) return std::to_string(r.height) + "p";
  return "Best quality";
}

// The checks of a download request in their order; the sentence of the
// first that fails.
std::optional<std::string_view> refusal(http::Request& req, DownloadRequest& r) {
  if (!json::readJSON(req, r) || !jobs::validURL(r.url)) return kLinkError;
  if (r.mode != "mp3" && r.mode != "video") return "Unsupported download mode.";
  if (r.height < 0 || r.height > 4320 || r.format.size() > 64 || r.title.size() > 2048 ||
      r.thumb.size() > 8192) {
    return "One or more download options are out of range.";
  }
  if (!r.thumb.empty() && !jobs::validURL(r.thumb)) return "Invalid thumbnail URL.";
  if (!r.format.empty() && !jobs::validFormatSelector(r.format))
    return "Unsupported format selector.";
  return std::nullopt;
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
      jobs::explorer({app.output.folder()});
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
    DownloadRequest r;
    if (const auto sentence = refusal(req, r)) {
      json::writeError(res, 400, *sentence);
      return;
    }
    jobs::job j;
    j.url = trimSpace(r.url);
    j.mode = r.mode;
    j.title = r.title.empty() ? j.url : r.title;
    j.thumb = r.thumb;
    j.quality = qualityLabel(r);
    j.height = static_cast<int>(r.height);
    j.format = trimSpace(r.format);
    const jobs::JobPtr queued = app.jobs.addJob(std::move(j));
    app.jobs.startWorker(queued);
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
  return fileRoute(app, [](const std::string& file) { jobs::showInFolder(file); });
}

http::Handler openJobHandler(AppContext& app) {
  return fileRoute(app, [](const std::string& file) { jobs::explorer({file}); });
}

}  // namespace orl::server
