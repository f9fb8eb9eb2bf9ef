#pragma once
// The route table and the request guard in front of it: the program's whole
// access control.

#include <atomic>
#include <map>
#include <string>
#include <string_view>

#include "server/http_types.h"

namespace orl::server {

struct Route {
  std::string_view path;
  std::string_view method;
  bool exempt = false;    // page and asset paths: no host, origin or token checks
  bool firstRun = false;  // refused until the terms are accepted
};

// The route for a URL path (exact, case-sensitive), or null.
const Route* findRoute(std::string_view path);

// What the guard checks requests against; all of it outlives the server.
struct GuardContext {
  std::string serverHost;
  std::string serverOrigin;
  std::string token;
  const std::atomic<bool>* agreementAccepted = nullptr;
  const std::atomic<bool>* uninstalling = nullptr;
};

using RouteHandlers = std::map<std::string, http::Handler, std::less<>>;

// Compares without an early exit, so the time taken does not tell how much
// of a guessed token was right.
bool constantTimeEquals(std::string_view a, std::string_view b);

// The guard wrapped around the handlers (by path). A table path without a
// handler is answered 404 once the guard has let it through.
http::Handler guardRoutes(GuardContext context, RouteHandlers handlers);

}  // namespace orl::server
