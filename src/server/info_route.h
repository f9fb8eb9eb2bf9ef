#pragma once
// "/api/info": the preview of a pasted link.

#include "app/app_context.h"
#include "jobs/video_info.h"
#include "server/http_types.h"

namespace orl::server {

// POST {"url": text}: 200 with the preview, or 400 with a sentence for the user.
http::Handler infoHandler(app::AppContext& app, jobs::ProbeTimings timings = {});

}  // namespace orl::server
