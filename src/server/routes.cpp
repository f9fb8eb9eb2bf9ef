#include "server/routes.h"

#include "server/folder_routes.h"
#include "server/guard.h"
#include "server/info_route.h"
#include "server/job_routes.h"
#include "server/pages.h"
#include "server/status_routes.h"

namespace orl::server {

http::Handler routes(app::AppContext& app) {
  RouteHandlers handlers;
  handlers["/"] = pageHandler(app.state.renderedPage);
  handlers["/terms"] = legalPageHandler("web/legal/terms.html");
  handlers["/privacy"] = legalPageHandler("web/legal/privacy.html");
  handlers["/licenses"] = legalPageHandler("web/legal/licenses.html");
  handlers["/legal.css"] = legalStyleHandler();
  handlers["/logo.png"] = logoHandler();
  handlers["/api/ping"] = pingHandler(app);
  handlers["/api/state"] = stateHandler(app);
  handlers["/api/info"] = infoHandler(app);
  handlers["/api/download"] = downloadHandler(app);
  handlers["/api/jobs"] = jobsHandler(app);
  handlers["/api/jobs/cancel"] = cancelJobHandler(app);
  handlers["/api/jobs/clear"] = clearJobsHandler(app);
  handlers["/api/jobs/remove"] = removeJobHandler(app);
  handlers["/api/jobs/show"] = showJobHandler(app);
  handlers["/api/jobs/open"] = openJobHandler(app);
  handlers["/api/jobs/retry"] = retryJobHandler(app);
  handlers["/api/folder/list"] = listFolderHandler();
  handlers["/api/folder/set"] = setFolderHandler(app);
  handlers["/api/folder/mkdir"] = makeFolderHandler();
  handlers["/api/folder/reset"] = resetFolderHandler(app);
  handlers["/api/folder/open"] = openFolderHandler(app);

  GuardContext context{app.state.serverHost, app.state.serverOrigin, app.state.token,
                       &app.state.agreementAccepted, &app.state.uninstalling};
  return guardRoutes(std::move(context), std::move(handlers));
}

}  // namespace orl::server
