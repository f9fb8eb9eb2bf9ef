#pragma once
// The request and response as the guard and the handlers see them,
// independent of the HTTP library that carries them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orl::http {

// Header fields with names matched without regard to letter case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Reads at most maxBytes of the request body (fewer when the body ends
// first). Called at most until the body is exhausted.
using BodyReader = std::function<Result<std::string>(std::size_t maxBytes)>;

struct Request {
  std::string method;  // as sent, case-sensitive
  // Path and query as sent ("/x?a=1"); an absolute-form target
  // ("http://host/x?a=1") is reduced to them.
  std::string target;
  std::string path;  // target up to the first "?"
  // The authority the request is addressed to: an absolute-form target's,
  // else the Host field's. Nothing when there is none, or when the target
  // names a scheme other than http, which this server never serves.
  std::optional<std::string> host;
  Headers headers;  // the header section; trailer fields are never added
  // A body is present when a positive length is declared or the body is chunked.
  bool hasBody = false;
  std::optional<std::uint64_t> contentLength;
  BodyReader readBody;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<void(Request&, Response&)>;

// The headers every answer carries, whoever writes it.
void setSecurityHeaders(Response& res);

// Sends a plain-text refusal: the status, "text/plain; charset=utf-8" and the
// message followed by a line feed.
void writePlainError(Response& res, unsigned status, std::string_view message);

// The plain-text 404 for paths that are not served.
void writeNotFound(Response& res);

}  // namespace orl::http
