#include "server/status_routes.h"

#include "common/constants.h"
#include "server/json_io.h"
#include "setup/newest_release.h"

namespace orl::server {
namespace {

nlohmann::ordered_json setupObject(const setup::SetupRecord& s) {
  auto items = nlohmann::ordered_json::array();
  for (const auto& it : s.items) items.push_back(json::toJSON(it));
  return {{"error", s.error}, {"items", std::move(items)}, {"running", s.running}};
}

}  // namespace

nlohmann::ordered_json buildState(AppContext& app) {
  const auto& state = app.state;
  const setup::SetupRecord setup = app.setup.snapshot();
  const bool accepted = state.agreementAccepted.load();
  const bool ready = accepted && !setup.running && app.installed.present();

  nlohmann::ordered_json out = {
      {"active", app.jobs.activeJobs()},
      {"agreementAccepted", accepted},
      {"agreementVersion", kTermsVersion},
      {"appName", kAppName},
      {"appVersion", kVersion},
      {"awaitChoice", false},
      {"company", kCompany},
      {"historyUnreadable", app.history.unreadable()},
      {"installDir", state.paths.appDir},
      {"keepHistory", app.preferences.keepHistory()},
      {"keepTestedYtdlp", app.preferences.keepTestedYtdlp()},
      {"maker", kMaker},
      {"mode", kMode},
      {"outdir", app.output.folder()},
      {"ready", ready},
      {"setup", setupObject(setup)},
      {"updating", state.updating.load()},
      {"welcome", false},
  };
  // The tools' versions for About; each empty when its tool is missing or
  // tells none (the JavaScript runtime may be deleted by hand: jobs go on).
  if (ready && !state.updating.load()) {
    out["deno"] = app.deno.version(false);
    out["ffmpeg"] = app.ffmpeg.version(false);
    out["ytdlp"] = app.ytdlp.ytdlpVersion(false);
    out["ytdlpRelease"] = setup::ytdlpReleaseKind(out["ytdlp"].get<std::string>());
  }
  return out;
}

http::Handler pingHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    app.state.activity.touch();
    res.status = 200;
    res.body = std::string(kProductId);
  };
}

http::Handler stateHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    app.state.activity.touch();
    json::writeJSON(res, 200, buildState(app));
  };
}

}  // namespace orl::server
