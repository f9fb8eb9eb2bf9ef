#include "server/setup_routes.h"

#include <chrono>
#include <thread>

#include "common/task.h"
#include "core/settings.h"
#include "platform/process.h"
#include "server/json_io.h"
#include "setup/setup_run.h"
#include "setup/support_form.h"
#include "setup/tool_refresh.h"

namespace orl::server {
namespace {

// Ends the program a moment after the answer, so the page receives it first.
void quitSoon(AppContext& app, std::chrono::milliseconds delay) {
  const bool started = startDetached([&app, delay] {
    std::this_thread::sleep_for(delay);
    app.quit();
  });
  if (!started) app.quit();
}

}  // namespace

std::string supportFormAddress() { return ORL_SUPPORT_FORM_URL; }

http::Handler acceptAgreementHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    AcceptRequest body;
    if (!json::requireJSON(res, req, body)) return;
    if (!body.terms || !body.responsible) {
      json::writeError(res, 400, "Both acknowledgements are required.");
      return;
    }
    if (!core::writeAgreement(app.state.paths, std::chrono::system_clock::now())) {
      json::writeError(res, 500, "Could not save acceptance.");
      return;
    }
    bool expected = false;
    if (app.state.agreementAccepted.compare_exchange_strong(expected, true)) {
      setup::decideTools(app.setupRun, app.ytdlp, app.preferences);
    }
    json::writeOk(res);
  };
}

http::Handler declineAgreementHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    json::writeOk(res);
    quitSoon(app, std::chrono::milliseconds(250));
  };
}

http::Handler setupHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    SetupRequest body;
    if (!json::requireJSON(res, req, body)) return;
    setup::runSetup(app.setupRun, body.force);
    json::writeOk(res);
  };
}

http::Handler installerChoiceHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    ChoiceRequest body;
    if (!json::requireJSON(res, req, body)) return;
    json::writeOk(res);
    if (body.action == "close") quitSoon(app, std::chrono::milliseconds(400));
  };
}

http::Handler updateHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    const auto report = setup::updateYtdlp(app.setupRun, app.ytdlp, app.preferences);
    if (!report) {
      json::writeError(res, 502, report.error().message);
      return;
    }
    json::writeJSON(
        res, 200,
        nlohmann::ordered_json{{"message", report->message}, {"version", report->version}});
  };
}

http::Handler preferencesHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    PreferencesRequest body;
    if (!json::requireJSON(res, req, body)) return;
    constexpr std::string_view kNotSaved = "The setting could not be saved.";
    if (body.keepTestedYtdlp && !app.preferences.setKeepTestedYtdlp(*body.keepTestedYtdlp)) {
      json::writeError(res, 500, kNotSaved);
      return;
    }
    if (const auto keep = body.keepHistory) {
      const bool staysOn = *keep && app.preferences.keepHistory();
      if (!app.preferences.setKeepHistory(*keep)) {
        json::writeError(res, 500, kNotSaved);
        return;
      }
      // Off deletes the list's file (again, should an earlier try have
      // failed); turned on, the file starts with the list as it is.
      if (auto done = staysOn ? Result<void>() : app.jobs.keepHistory(*keep); !done) {
        json::writeError(res, 500,
                         std::string("The list of finished downloads could not be ") +
                             (*keep ? "saved" : "deleted") + " (" + done.error().message + ").");
        return;
      }
    }
    json::writeOk(res);
  };
}

http::Handler supportHandler(AppContext&) {
  return [](http::Request&, http::Response& res) {
    const auto opened =
        setup::openSupportForm(supportFormAddress(), /*disabled=*/false, platform::openExternalURL);
    if (!opened) {
      json::writeError(res, 400, opened.error().message);
      return;
    }
    json::writeJSON(res, 200,
                    nlohmann::ordered_json{
                        {"message", "The support form was opened in your external browser."}});
  };
}

}  // namespace orl::server
