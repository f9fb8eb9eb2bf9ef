#pragma once
// "/api/info": the preview of a pasted link.

#include <string>
#include <tuple>

#include "common/json_record.h"
#include "http/http_types.h"
#include "jobs/video_info.h"
#include "server/app_context.h"

namespace orl::server {

// The body of POST "/api/info".
struct InfoRequest {
  std::string url;
  static constexpr auto jsonFields() { return std::tuple(json::field("url", &InfoRequest::url)); }
};

// POST {"url": text}: 200 with the preview, or 400 with a sentence for the user.
http::Handler infoHandler(AppContext& app, jobs::ProbeTimings timings = {});

}  // namespace orl::server
