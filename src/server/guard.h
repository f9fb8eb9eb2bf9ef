#pragma once
// The request guard in front of the route table: the program's whole access
// control, and the dispatch to the route's handler.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.h"
#include "server/route.h"

namespace orl::server {

// What the guard checks requests against; all of it outlives the server.
struct GuardContext {
  std::string serverHost;
  std::string serverOrigin;
  std::string token;
  const std::atomic<bool>* agreementAccepted = nullptr;
  const std::atomic<bool>* uninstalling = nullptr;
};

// Compares without an early exit, so the time taken does not tell how much
// of a guessed token was right.
bool constantTimeEquals(std::string_view a, std::string_view b);

// The guard and dispatcher over the table. Paths match exactly and with
// letter case; a path not in the table is answered 404.
http::Handler guardRoutes(GuardContext context, std::vector<Route> table);

}  // namespace orl::server
