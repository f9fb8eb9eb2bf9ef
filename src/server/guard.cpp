#include "server/guard.h"

#include <array>

#include "server/json_io.h"

namespace orl::server {
namespace {

constexpr std::array<Route, 29> kRoutes{{
    {"/", "GET", true, false},
    {"/terms", "GET", true, false},
    {"/privacy", "GET", true, false},
    {"/licenses", "GET", true, false},
    {"/legal.css", "GET", true, false},
    {"/logo.png", "GET", true, false},
    {"/api/ping", "GET"},
    {"/api/state", "GET"},
    {"/api/agreement/accept", "POST"},
    {"/api/agreement/decline", "POST"},
    {"/api/setup", "POST", false, true},
    {"/api/info", "POST", false, true},
    {"/api/download", "POST", false, true},
    {"/api/jobs", "GET"},
    {"/api/jobs/cancel", "POST"},
    {"/api/jobs/clear", "POST"},
    {"/api/jobs/remove", "POST"},
    {"/api/jobs/show", "POST"},
    {"/api/jobs/open", "POST"},
    {"/api/jobs/retry", "POST"},
    {"/api/folder/list", "GET"},
    {"/api/folder/set", "POST"},
    {"/api/folder/mkdir", "POST"},
    {"/api/folder/reset", "POST"},
    {"/api/folder/open", "POST"},
    {"/api/installer/choice", "POST"},
    {"/api/uninstall", "POST"},
    {"/api/update", "POST", false, true},
    {"/api/support", "POST"},
}};

// Runs the checks in their fixed order; true when the handler may run.
bool admit(const GuardContext& ctx, const Route& route, http::Request& req, http::Response& res) {
  if (req.method != route.method) {
    res.headers.set("Allow", std::string(route.method));
    http::writePlainError(res, 405, "method not allowed");
    return false;
  }
  if (route.exempt) return true;

  if (req.headers.get("Host").value_or("") != ctx.serverHost) {
    http::writePlainError(res, 403, "invalid host");
    return false;
  }
  const auto origin = req.headers.get("Origin");
  const bool isPost = req.method == "POST";
  if ((isPost && origin != std::string_view(ctx.serverOrigin)) ||
      (origin && !origin->empty() && *origin != ctx.serverOrigin)) {
    http::writePlainError(res, 403, "invalid origin");
    return false;
  }
  if (route.path != "/api/ping" &&
      !constantTimeEquals(req.headers.get("X-ORL-Capability").value_or(""), ctx.token)) {
    http::writePlainError(res, 403, "unauthorized");
    return false;
  }
  if (isPost && !json::validateJSONBody(req)) {
    json::writeError(res, 400, "Malformed or oversized JSON request.");
    return false;
  }
  if (route.firstRun && !ctx.agreementAccepted->load()) {
    json::writeError(res, 403,
                     "Accept the first-run terms before using downloads or installing tools.");
    return false;
  }
  if (ctx.uninstalling->load() && route.path.starts_with("/api/") && route.path != "/api/ping") {
    json::writeError(res, 503, "Uninstalling...");
    return false;
  }
  return true;
}

}  // namespace

const Route* findRoute(std::string_view path) {
  for (const auto& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

http::Handler guardRoutes(GuardContext context, RouteHandlers handlers) {
  return [ctx = std::move(context), handlers = std::move(handlers)](http::Request& req,
                                                                    http::Response& res) {
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.headers.set("Referrer-Policy", "no-referrer");
    const Route* route = findRoute(req.path);
    if (!route) {
      http::writeNotFound(res);
      return;
    }
    if (!admit(ctx, *route, req, res)) return;
    if (auto it = handlers.find(route->path); it != handlers.end()) {
      it->second(req, res);
    } else {
      http::writeNotFound(res);
    }
  };
}

}  // namespace orl::server
