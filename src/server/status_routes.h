#pragma once
// "/api/ping" and "/api/state": what the program is and what it is doing.

#include <nlohmann/json.hpp>

#include "http/http_types.h"
#include "server/app_context.h"

namespace orl::server {

// The state object, members in ascending byte order of their names.
nlohmann::ordered_json buildState(AppContext& app);

http::Handler pingHandler(AppContext& app);
http::Handler stateHandler(AppContext& app);

}  // namespace orl::server
