#pragma once
// Requests built in memory, for testing the guard and the handlers without
// a socket.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/http_types.h"

namespace orl::test {

inline http::Request makeRequest(
    std::string method, std::string target,
    std::initializer_list<std::pair<std::string, std::string>> headers = {},
    std::optional<std::string> body = std::nullopt) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [name, value] : headers) req.headers.add(name, value);
  if (auto host = req.headers.get("Host")) req.host = std::string(*host);
  if (body) {
    req.contentLength = body->size();
    req.hasBody = !body->empty();
  }
  auto remaining = std::make_shared<std::string>(body.value_or(""));
  req.readBody = [remaining](std::size_t max) -> Result<std::string> {
    std::string out = remaining->substr(0, max);
    remaining->erase(0, out.size());
    return out;
  };
  return req;
}

}  // namespace orl::test
