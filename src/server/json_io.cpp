#include "server/json_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"

namespace orl::json {
namespace {

using ordered_json = nlohmann::ordered_json;

// --- media type -------------------------------------------------------------

bool isTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7f && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes a token from the front of s; empty when there is none.
std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n]))) ++n;
  auto token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// Takes a quoted string (with backslash escapes) from the front of s.
bool takeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// The type/subtype of a media type in lower case, when the whole value
// parses: "type/subtype" followed by any number of ";name=value" parameters.
std::optional<std::string> parseMediaType(std::string_view value) {
  const auto semicolon = value.find(';');
  std::string_view base = trim(value.substr(0, semicolon));
  std::string_view type = takeToken(base);
  if (type.empty() || base.empty() || base.front() != '/') return std::nullopt;
  base.remove_prefix(1);
  std::string_view subtype = takeToken(base);
  if (subtype.empty() || !base.empty()) return std::nullopt;

  std::string_view params = semicolon == std::string_view::npos ? "" : value.substr(semicolon);
  while (true) {
    params = trimLeft(params);
    if (params.empty()) break;
    if (params.front() != ';') return std::nullopt;
    params = trimLeft(params.substr(1));
    if (params.empty()) break;  // a trailing semicolon is harmless
    if (takeToken(params).empty()) return std::nullopt;
    if (params.empty() || params.front() != '=') return std::nullopt;
    params.remove_prefix(1);
    if (!params.empty() && params.front() == '"') {
      if (!takeQuoted(params)) return std::nullopt;
    } else if (takeToken(params).empty()) {
      return std::nullopt;
    }
  }

  std::string result(value.substr(0, semicolon));
  result = std::string(trim(result));
  return asciiLowerCase(result);
}

// Content type application/json, a body, and no declared length above the limit.
bool claimsBoundedJSON(const http::Request& req) {
  auto contentType = req.headers.get("Content-Type");
  if (!contentType) return false;
  auto type = parseMediaType(*contentType);
  if (!type || *type != "application/json") return false;
  if (!req.hasBody) return false;
  return !req.contentLength || *req.contentLength <= kBodyLimit;
}

// Reads at most limit + 1 bytes, so a longer body shows as one byte too many.
Result<std::string> readUpTo(http::Request& req, std::size_t limit) {
  if (!req.readBody) return fail("request body read failed");
  std::string bytes;
  while (bytes.size() <= limit) {
    auto chunk = req.readBody(limit + 1 - bytes.size());
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    bytes += *chunk;
  }
  return bytes;
}

// Follows the first JSON value and notes the member names of its top level.
class TopLevelNames : public nlohmann::json_sax<ordered_json> {
 public:
  std::vector<std::string> names;
  bool isObject = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) isObject = true;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) names.push_back(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // A top-level array is refused; no need to read it.
    if (depth_ == 0) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar() { return depth_ > 0; }
  int depth_ = 0;
};

std::string htmlSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// The JSON reader would skip a byte order mark; a JSON request has none.
bool startsWithByteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

void startJSONAnswer(http::Response& res, unsigned status) {
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.status = status;
}

template <class Json>
void writeAny(http::Response& res, unsigned status, const Json& value) {
  startJSONAnswer(res, status);
  try {
    // "<", ">" and "&" can only occur inside strings, so escaping them in
    // the finished text changes nothing else.
    res.body = htmlSafe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    res.body.push_back('\n');
  } catch (...) {
    res.body.clear();  // the status stands; a broken answer body is not the caller's problem
  }
}

}  // namespace

namespace detail {

Result<std::string> readBoundedJSON(http::Request& req) {
  if (!claimsBoundedJSON(req)) return fail("expected bounded JSON");
  auto bytes = readUpTo(req, kBodyLimit);
  if (!bytes) return bytes;
  if (bytes->size() > kBodyLimit) return fail("expected bounded JSON");
  return bytes;
}

Result<ordered_json> parseFirstValue(std::string_view text) {
  if (startsWithByteOrderMark(text)) return fail("invalid JSON");
  ordered_json value = ordered_json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  // Not a single value: parse the first one alone (the strict parse above is
  // the common case and costs nothing extra).
  nlohmann::detail::json_sax_dom_parser<ordered_json> dom(value, false);
  if (!ordered_json::sax_parse(text, &dom, ordered_json::input_format_t::json, false) ||
      dom.is_errored()) {
    return fail("invalid JSON");
  }
  return value;
}

bool isSingleValue(std::string_view text) { return ordered_json::accept(text); }

}  // namespace detail

bool BodyKeys::allows(std::string_view name) const {
  return anyKey || std::ranges::find(names, name) != names.end();
}

Result<void> validateJSONBody(http::Request& req, const BodyKeys& keys) {
  if (!claimsBoundedJSON(req)) return fail("invalid JSON");
  auto bytes = readUpTo(req, kBodyLimit);
  if (!bytes || bytes->size() > kBodyLimit) return fail("invalid JSON");

  TopLevelNames first;
  const bool parsed =
      !startsWithByteOrderMark(*bytes) &&
      ordered_json::sax_parse(*bytes, &first, ordered_json::input_format_t::json, false);
  if (!parsed || !first.isObject) return fail("invalid JSON");

  for (const auto& name : first.names) {
    if (!keys.allows(name)) return fail("unexpected JSON field");
  }

  if (!ordered_json::accept(*bytes)) return fail("invalid JSON");

  // The handler reads the same bytes again.
  auto kept = std::make_shared<const std::string>(std::move(*bytes));
  req.readBody = [kept,
                  offset = std::size_t{0}](std::size_t maxBytes) mutable -> Result<std::string> {
    const std::size_t n = std::min(maxBytes, kept->size() - offset);
    std::string chunk = kept->substr(offset, n);
    offset += n;
    return chunk;
  };
  return {};
}

void writeJSON(http::Response& res, unsigned status, const nlohmann::json& value) {
  writeAny(res, status, value);
}

void writeJSON(http::Response& res, unsigned status, const nlohmann::ordered_json& value) {
  writeAny(res, status, value);
}

void writeJSONText(http::Response& res, unsigned status, std::shared_ptr<const std::string> text) {
  startJSONAnswer(res, status);
  res.body = *text;
}

void writeOk(http::Response& res) { writeJSON(res, 200, nlohmann::json{{"ok", true}}); }

void writeError(http::Response& res, unsigned status, std::string_view message) {
  nlohmann::json body;
  body["error"] = std::string(message);
  writeJSON(res, status, body);
}

}  // namespace orl::json
