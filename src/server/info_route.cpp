#include "server/info_route.h"

#include <string>
#include <tuple>

#include "common/text.h"
#include "jobs/link_check.h"
#include "server/json_io.h"

namespace orl::server {

http::Handler infoHandler(AppContext& app, jobs::ProbeTimings timings) {
  return [&app, timings](http::Request& req, http::Response& res) {
    InfoRequest request;
    if (!json::readJSON(req, request) || !jobs::validURL(request.url)) {
      json::writeError(res, 400, jobs::kLinkRefusal);
      return;
    }
    const auto info = jobs::fetchInfo(app.state.toolsReady, app.state.paths, app.toolLock,
                                      trimSpace(request.url), timings);
    if (!info) {
      json::writeError(res, 400, info.error().message);
      return;
    }
    json::writeJSON(res, 200, *info);
  };
}

}  // namespace orl::server
