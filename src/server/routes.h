#pragma once
// The request handler the server runs: the guard around every route that
// is built so far.

#include "app/app_context.h"
#include "server/http_types.h"

namespace orl::server {

http::Handler routes(app::AppContext& app);

}  // namespace orl::server
