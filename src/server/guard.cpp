#include "server/guard.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "server/json_io.h"

namespace orl::server {
namespace {

// Runs the checks in their fixed order; true when the handler may run.
bool admit(const GuardContext& ctx, const Route& route, http::Request& req, http::Response& res) {
  if (req.method != route.method) {
    res.headers.set("Allow", std::string(route.method));
    http::writePlainError(res, 405, "method not allowed");
    return false;
  }
  if (route.access == Access::open) return true;

  if (req.host != ctx.serverHost) {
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
  if (route.access == Access::api &&
      !constantTimeEquals(req.headers.get("X-ORL-Capability").value_or(""), ctx.token)) {
    http::writePlainError(res, 403, "unauthorized");
    return false;
  }
  if (isPost && !json::validateJSONBody(req, route.bodyKeys)) {
    json::writeError(res, 400, "Malformed or oversized JSON request.");
    return false;
  }
  if (route.terms == Terms::needed && !ctx.agreementAccepted->load()) {
    json::writeError(res, 403,
                     "Accept the first-run terms before using downloads or installing tools.");
    return false;
  }
  if (route.access == Access::api && ctx.uninstalling->load()) {
    json::writeError(res, 503, "Uninstalling...");
    return false;
  }
  return true;
}

}  // namespace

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

http::Handler guardRoutes(GuardContext context, std::vector<Route> table) {
  // The routes live as long as the handler; the index points into them.
  auto routes = std::make_shared<const std::vector<Route>>(std::move(table));
  auto byPath = std::make_shared<std::unordered_map<std::string_view, const Route*>>();
  for (const Route& route : *routes) byPath->emplace(route.path, &route);

  return [ctx = std::move(context), routes, byPath](http::Request& req, http::Response& res) {
    http::setSecurityHeaders(res);
    const auto found = byPath->find(req.path);
    if (found == byPath->end()) {
      http::writeNotFound(res);
      return;
    }
    const Route& route = *found->second;
    if (admit(ctx, route, req, res)) route.handler(req, res);
  };
}

}  // namespace orl::server
