#pragma once
// One route of the program, declared once: its path, method, the caller
// checks it needs, the body members it accepts and its handler. The guard,
// the dispatcher and the body check all read the same declaration.

#include <concepts>
#include <string_view>
#include <utility>

#include "http/http_types.h"
#include "server/json_io.h"

namespace orl::server {

// Which of the guard's caller checks apply.
enum class Access {
  open,  // page and assets: no host, origin or token check, answered while uninstalling
  ping,  // host and origin, no token; answered while uninstalling
  api,   // host, origin and token; refused while uninstalling
};

// Whether the route waits until the first-run terms are accepted.
enum class Terms { notNeeded, needed };

struct Route {
  std::string_view path;
  std::string_view method;
  Access access = Access::api;
  Terms terms = Terms::notNeeded;
  json::BodyKeys bodyKeys;  // POST only
  http::Handler handler;
};

// The handler is part of the declaration: a route cannot be made without one.
template <std::invocable<http::Request&, http::Response&> H>
Route get(std::string_view path, Access access, H&& handler) {
  return {path, "GET", access, Terms::notNeeded, {}, http::Handler(std::forward<H>(handler))};
}

template <std::invocable<http::Request&, http::Response&> H>
Route post(std::string_view path, json::BodyKeys keys, Terms terms, H&& handler) {
  return {path,  "POST",          Access::api,
          terms, std::move(keys), http::Handler(std::forward<H>(handler))};
}

}  // namespace orl::server
