#pragma once
// Every JSON body the API reads and every JSON answer it writes passes
// through here, under one set of limits and one output form.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.h"
#include "common/result.h"
#include "http/http_types.h"

namespace orl::json {

inline constexpr std::size_t kBodyLimit = 1048576;

// The member names a request body may carry at its top level.
struct BodyKeys {
  bool anyKey = false;  // said explicitly, for bodies whose names are free
  std::vector<std::string_view> names;

  static BodyKeys any() { return {true, {}}; }
  static BodyKeys none() { return {}; }
  static BodyKeys only(std::initializer_list<std::string_view> names) { return {false, names}; }
  // The JSON names of a request record's fields.
  template <JsonRecord R>
  static BodyKeys of() {
    BodyKeys keys;
    std::apply([&](const auto&... f) { (keys.names.push_back(f.name), ...); }, R::jsonFields());
    return keys;
  }
  bool allows(std::string_view name) const;
};

// Checks a POST body before any handler runs: JSON media type, at most
// kBodyLimit bytes, one object (not null) with only the member names allowed
// by keys, nothing but white space after it. On success the body is kept in
// memory so the handler can read it again. Fails with "invalid JSON" or
// "unexpected JSON field".
Result<void> validateJSONBody(http::Request& req, const BodyKeys& keys);

// Writes status and value as compact JSON plus a line feed, with
// "application/json; charset=utf-8" and "Cache-Control: no-store".
// Objects keep the member order of the value: nlohmann::json (name-to-value
// tables) sorts names by bytes, nlohmann::ordered_json (records) keeps the
// order of declaration. "<", ">" and "&" are written as \u003c, \u003e and
// \u0026; invalid UTF-8 never breaks the writer.
void writeJSON(http::Response& res, unsigned status, const nlohmann::json& value);
void writeJSON(http::Response& res, unsigned status, const nlohmann::ordered_json& value);

template <JsonRecord R>
void writeJSON(http::Response& res, unsigned status, const R& record) {
  writeJSON(res, status, toJSON(record));
}

// A list of records as a JSON array ([] when empty).
template <JsonRecord R>
void writeJSON(http::Response& res, unsigned status, const std::vector<R>& records) {
  auto list = nlohmann::ordered_json::array();
  for (const R& record : records) list.push_back(toJSON(record));
  writeJSON(res, status, list);
}

// JSON already written (with its line feed), with the same headers.
void writeJSONText(http::Response& res, unsigned status, std::shared_ptr<const std::string> text);

// 200 {"ok": true}
void writeOk(http::Response& res);

// {"error": message}
void writeError(http::Response& res, unsigned status, std::string_view message);

namespace detail {
// The body of a request that claims to be JSON of at most kBodyLimit bytes;
// fails with "expected bounded JSON" otherwise.
Result<std::string> readBoundedJSON(http::Request& req);
// The first JSON value of text; anything may follow it.
Result<nlohmann::ordered_json> parseFirstValue(std::string_view text);
// Whether text holds exactly one JSON value with nothing but white space around it.
bool isSingleValue(std::string_view text);
}  // namespace detail

// Reads the body strictly into record (see fromJSON). Fails with
// "expected bounded JSON", "invalid JSON", a decoding error, or
// "trailing JSON data".
template <JsonRecord R>
Result<void> readJSON(http::Request& req, R& record) {
  auto body = detail::readBoundedJSON(req);
  if (!body) return std::unexpected(body.error());
  auto value = detail::parseFirstValue(*body);
  if (!value) return std::unexpected(value.error());
  if (auto decoded = fromJSON(*value, record); !decoded) return decoded;
  if (!detail::isSingleValue(*body)) return fail("trailing JSON data");
  return {};
}

// readJSON, answering 400 {"error":"Malformed JSON request."} itself on
// failure. True when record was filled.
template <JsonRecord R>
bool requireJSON(http::Response& res, http::Request& req, R& record) {
  if (readJSON(req, record)) return true;
  writeError(res, 400, "Malformed JSON request.");
  return false;
}

}  // namespace orl::json
