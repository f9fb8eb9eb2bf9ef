#pragma once
// Every JSON body the API reads and every JSON answer it writes passes
// through here, under one set of limits and one output form.

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "server/http_types.h"

namespace orl::json {

inline constexpr std::size_t kBodyLimit = 1048576;

// Checks a POST body before any handler runs: JSON media type, at most
// kBodyLimit bytes, one object (not null) with only the member names allowed
// for the request's path, nothing but white space after it. On success the
// body is kept in memory so the handler can read it again.
Result<void> validateJSONBody(http::Request& req);

// Writes status and value as compact JSON plus a line feed, with
// "application/json; charset=utf-8" and "Cache-Control: no-store".
// Objects keep the member order of the value: nlohmann::json (name-to-value
// tables) sorts names by bytes, nlohmann::ordered_json (records) keeps the
// order of declaration. "<", ">" and "&" are written as \u003c, \u003e and
// \u0026; invalid UTF-8 never breaks the writer.
void writeJSON(http::Response& res, unsigned status, const nlohmann::json& value);
void writeJSON(http::Response& res, unsigned status, const nlohmann::ordered_json& value);

// {"error": message}
void writeError(http::Response& res, unsigned status, std::string_view message);

}  // namespace orl::json
