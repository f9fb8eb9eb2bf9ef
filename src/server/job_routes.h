#pragma once
// The download routes: queue a download, list the jobs, and act on one job
// or on the finished ones.

#include "app/app_context.h"
#include "server/http_types.h"

namespace orl::server {

http::Handler downloadHandler(app::AppContext& app);
http::Handler jobsHandler(app::AppContext& app);
http::Handler cancelJobHandler(app::AppContext& app);
http::Handler clearJobsHandler(app::AppContext& app);
http::Handler removeJobHandler(app::AppContext& app);
http::Handler showJobHandler(app::AppContext& app);
http::Handler openJobHandler(app::AppContext& app);
http::Handler retryJobHandler(app::AppContext& app);

}  // namespace orl::server
