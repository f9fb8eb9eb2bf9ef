#pragma once
// The program's route table and the guarded handler the server runs.

#include <vector>

#include "http/http_types.h"
#include "server/app_context.h"
#include "server/route.h"

namespace orl::server {

// Every route of the program, each declared once.
std::vector<Route> routeTable(AppContext& app);

// The guard and dispatcher over routeTable(app).
http::Handler routes(AppContext& app);

}  // namespace orl::server
