#include "server/routes.h"

#include "jobs/download_request.h"
#include "server/folder_routes.h"
#include "server/guard.h"
#include "server/info_route.h"
#include "server/job_routes.h"
#include "server/pages.h"
#include "server/setup_routes.h"
#include "server/status_routes.h"
#include "server/uninstall_route.h"

namespace orl::server {
namespace {

using json::BodyKeys;

}  // namespace

std::vector<Route> routeTable(AppContext& app) {
  const auto jobId = BodyKeys::of<JobRef>();
  return {
      get("/", Access::open, pageHandler(app.state.renderedPage)),
      get("/terms", Access::open,
          legalPageHandler("web/legal/terms.html", app.state.supportFormValid)),
      get("/privacy", Access::open,
          legalPageHandler("web/legal/privacy.html", app.state.supportFormValid)),
      get("/licenses", Access::open,
          legalPageHandler("web/legal/licenses.html", app.state.supportFormValid)),
      get("/legal.css", Access::open, legalStyleHandler()),
      get("/logo.png", Access::open, logoHandler()),
      get("/api/ping", Access::ping, pingHandler(app)),
      get("/api/state", Access::api, stateHandler(app)),
      post("/api/agreement/accept", BodyKeys::of<AcceptRequest>(), Terms::notNeeded,
           acceptAgreementHandler(app)),
      post("/api/agreement/decline", BodyKeys::none(), Terms::notNeeded,
           declineAgreementHandler(app)),
      post("/api/setup", BodyKeys::of<SetupRequest>(), Terms::needed, setupHandler(app)),
      post("/api/info", BodyKeys::of<InfoRequest>(), Terms::needed, infoHandler(app)),
      post("/api/download", BodyKeys::of<jobs::DownloadRequest>(), Terms::needed,
           downloadHandler(app)),
      get("/api/jobs", Access::api, jobsHandler(app)),
      post("/api/jobs/cancel", jobId, Terms::notNeeded, cancelJobHandler(app)),
      post("/api/jobs/clear", BodyKeys::none(), Terms::notNeeded, clearJobsHandler(app)),
      post("/api/jobs/remove", jobId, Terms::notNeeded, removeJobHandler(app)),
      post("/api/jobs/show", jobId, Terms::notNeeded, showJobHandler(app)),
      post("/api/jobs/open", jobId, Terms::notNeeded, openJobHandler(app)),
      post("/api/jobs/retry", jobId, Terms::notNeeded, retryJobHandler(app)),
      get("/api/folder/list", Access::api, listFolderHandler()),
      post("/api/folder/set", BodyKeys::of<SetRequest>(), Terms::notNeeded, setFolderHandler(app)),
      post("/api/folder/mkdir", BodyKeys::of<MkdirRequest>(), Terms::notNeeded,
           makeFolderHandler()),
      post("/api/folder/reset", BodyKeys::none(), Terms::notNeeded, resetFolderHandler(app)),
      post("/api/folder/open", BodyKeys::none(), Terms::notNeeded, openFolderHandler(app)),
      post("/api/installer/choice", BodyKeys::of<ChoiceRequest>(), Terms::notNeeded,
           installerChoiceHandler(app)),
      post("/api/uninstall", BodyKeys::none(), Terms::notNeeded, uninstallHandler(app)),
      post("/api/update", BodyKeys::none(), Terms::needed, updateHandler(app)),
      post("/api/preferences", BodyKeys::of<PreferencesRequest>(), Terms::needed,
           preferencesHandler(app)),
      // The support form passes on whatever the page's form holds.
      post("/api/support", BodyKeys::any(), Terms::notNeeded, supportHandler(app)),
  };
}

http::Handler routes(AppContext& app) {
  GuardContext context{app.state.serverHost, app.state.serverOrigin, app.state.token,
                       &app.state.agreementAccepted, &app.state.uninstalling};
  return guardRoutes(std::move(context), routeTable(app));
}

}  // namespace orl::server
