#pragma once
// The download routes: queue a download, list the jobs, and act on one job
// or on the finished ones.

#include <cstdint>
#include <tuple>

#include "common/json_record.h"
#include "http/http_types.h"
#include "server/app_context.h"

namespace orl::server {

// The body of the routes that act on one job.
struct JobRef {
  std::int64_t id = 0;
  static constexpr auto jsonFields() { return std::tuple(json::field("id", &JobRef::id)); }
};

http::Handler downloadHandler(AppContext& app);
http::Handler jobsHandler(AppContext& app);
http::Handler cancelJobHandler(AppContext& app);
http::Handler clearJobsHandler(AppContext& app);
http::Handler removeJobHandler(AppContext& app);
http::Handler showJobHandler(AppContext& app);
http::Handler openJobHandler(AppContext& app);
http::Handler retryJobHandler(AppContext& app);

}  // namespace orl::server
