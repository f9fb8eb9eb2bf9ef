// The JSON body check, strict record decoding and the answer form.

#include "server/json_io.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace orl::json {
namespace {

using namespace std::string_literals;

enum class Framing { declaredLength, chunked, none };

struct BodySource {
  std::size_t handedOut = 0;
};

// A request whose body reader hands out at most 1000 bytes at a time, like a
// socket would, and counts what it handed out.
http::Request makeRequest(std::optional<std::string> contentType, const std::string& body,
                          Framing framing,
                          std::shared_ptr<BodySource> source = std::make_shared<BodySource>()) {
  http::Request req;
  req.method = "POST";
  req.path = req.target = "/api/test";
  if (contentType) req.headers.set("Content-Type", *contentType);
  if (framing == Framing::declaredLength) req.contentLength = body.size();
  req.hasBody =
      framing == Framing::chunked || (framing == Framing::declaredLength && !body.empty());
  req.readBody = [body, source](std::size_t maxBytes) -> Result<std::string> {
    const std::size_t n = std::min({maxBytes, body.size() - source->handedOut, std::size_t{1000}});
    std::string piece = body.substr(source->handedOut, n);
    source->handedOut += n;
    return piece;
  };
  return req;
}

// An object of exactly size bytes: {"pad":"aaa..."}.
std::string objectOfSize(std::size_t size) {
  return R"({"pad":")" + std::string(size - 10, 'a') + R"("})";
}

std::string readAll(http::Request& req) {
  std::string out;
  while (true) {
    auto piece = req.readBody(7);
    if (!piece || piece->empty()) return out;
    out += *piece;
  }
}

TEST(ValidateJSONBody, AcceptsOnlyOneBoundedObjectWithAllowedMembers) {
  struct Case {
    const char* what;
    BodyKeys keys;
    std::optional<std::string> type;
    std::string body;
    Framing framing;
    const char* error;  // nullptr: accepted
  };
  const std::string json = "application/json";
  const Case cases[] = {
      {"empty object", BodyKeys::none(), json, "{}", Framing::declaredLength, nullptr},
      {"member not allowed", BodyKeys::none(), json, R"({"force":true})", Framing::declaredLength,
       "unexpected JSON field"},
      {"allowed members", BodyKeys::only({"url", "mode", "title", "thumb", "format", "height"}),
       json, R"({"url":"u","mode":"mp3","title":"t","thumb":"","format":"","height":720})",
       Framing::declaredLength, nullptr},
      {"support takes any names", BodyKeys::any(), json, R"({"anything":1,"Else":[null]})",
       Framing::declaredLength, nullptr},
      {"names compared exactly", BodyKeys::only({"url"}), json, R"({"URL":"x"})",
       Framing::declaredLength, "unexpected JSON field"},
      {"nested members not checked", BodyKeys::only({"url"}), json, R"({"url":{"deep":1}})",
       Framing::declaredLength, nullptr},
      {"charset parameter", BodyKeys::only({"url"}), "application/json; charset=utf-8", "{}",
       Framing::declaredLength, nullptr},
      {"upper-case type", BodyKeys::only({"url"}), "APPLICATION/JSON", "{}",
       Framing::declaredLength, nullptr},
      {"quoted parameter", BodyKeys::only({"url"}), R"(Application/Json ; charset="utf-8")", "{}",
       Framing::declaredLength, nullptr},
      {"other type", BodyKeys::only({"url"}), "text/plain", "{}", Framing::declaredLength,
       "invalid JSON"},
      {"type with suffix", BodyKeys::only({"url"}), "application/jsonx", "{}",
       Framing::declaredLength, "invalid JSON"},
      {"malformed parameter", BodyKeys::only({"url"}), "application/json; charset", "{}",
       Framing::declaredLength, "invalid JSON"},
      {"no type", BodyKeys::only({"url"}), std::nullopt, "{}", Framing::declaredLength,
       "invalid JSON"},
      {"no body", BodyKeys::none(), json, "", Framing::none, "invalid JSON"},
      {"empty chunked body", BodyKeys::none(), json, "", Framing::chunked, "invalid JSON"},
      {"null", BodyKeys::none(), json, "null", Framing::declaredLength, "invalid JSON"},
      {"array", BodyKeys::none(), json, "[{}]", Framing::declaredLength, "invalid JSON"},
      {"string", BodyKeys::none(), json, R"("{}")", Framing::declaredLength, "invalid JSON"},
      {"number", BodyKeys::none(), json, "1", Framing::declaredLength, "invalid JSON"},
      {"broken object", BodyKeys::none(), json, R"({"a":})", Framing::declaredLength,
       "invalid JSON"},
      {"two objects", BodyKeys::none(), json, "{}{}", Framing::declaredLength, "invalid JSON"},
      {"stray character", BodyKeys::none(), json, "{} x", Framing::declaredLength, "invalid JSON"},
      {"extra brace", BodyKeys::none(), json, "{}}", Framing::declaredLength, "invalid JSON"},
      {"trailing line feed", BodyKeys::none(), json, "{}\n", Framing::declaredLength, nullptr},
      {"white space around", BodyKeys::none(), json, " \t\r\n{ }\r\n ", Framing::chunked, nullptr},
      {"byte order mark", BodyKeys::none(), json, "\xEF\xBB\xBF{}", Framing::declaredLength,
       "invalid JSON"},
      {"exactly the limit", BodyKeys::any(), json, objectOfSize(kBodyLimit),
       Framing::declaredLength, nullptr},
      {"exactly the limit, chunked", BodyKeys::any(), json, objectOfSize(kBodyLimit),
       Framing::chunked, nullptr},
      {"one byte over", BodyKeys::any(), json, objectOfSize(kBodyLimit + 1),
       Framing::declaredLength, "invalid JSON"},
      {"one byte over, chunked", BodyKeys::any(), json, objectOfSize(kBodyLimit + 1),
       Framing::chunked, "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = makeRequest(c.type, c.body, c.framing);
    auto result = validateJSONBody(req, c.keys);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(readAll(req), c.body);  // the handler reads the same bytes again
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(ValidateJSONBody, ReadsNoMoreThanOneByteOverTheLimit) {
  // A declared length over the limit is refused before anything is read.
  auto source = std::make_shared<BodySource>();
  auto declared = makeRequest("application/json", objectOfSize(kBodyLimit + 1),
                              Framing::declaredLength, source);
  EXPECT_FALSE(validateJSONBody(declared, BodyKeys::any()));
  EXPECT_EQ(source->handedOut, 0u);

  source = std::make_shared<BodySource>();
  auto streamed =
      makeRequest("application/json", objectOfSize(3 * kBodyLimit), Framing::chunked, source);
  EXPECT_FALSE(validateJSONBody(streamed, BodyKeys::any()));
  EXPECT_EQ(source->handedOut, kBodyLimit + 1);
}

struct Sample {
  std::string url;
  std::int64_t id = 0;
  int height = 0;
  bool force = false;
  double ratio = 0;
  std::optional<std::string> title;
  std::optional<std::int64_t> limit;
  std::vector<int> heights;

  static constexpr auto jsonFields() {
    return std::tuple(field("url", &Sample::url), field("id", &Sample::id),
                      field("height", &Sample::height), field("force", &Sample::force),
                      field("ratio", &Sample::ratio), field("title", &Sample::title),
                      field("limit", &Sample::limit), field("heights", &Sample::heights));
  }
};

http::Request jsonRequest(const std::string& body) {
  return makeRequest("application/json", body, Framing::declaredLength);
}

TEST(ReadJSON, DecodesStrictly) {
  struct Case {
    std::string body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"url":"a","id":5,"height":720,"force":true,"ratio":2,"title":"t","limit":3})", nullptr},
      {R"({"URL":"a","Id":5})", nullptr},  // letter case of names does not matter
      {R"({"id":null,"title":null})", nullptr},
      {R"({"heights":[144,1080]})", nullptr},
      {"{}\n", nullptr},
      {"null", nullptr},
      {R"({"other":1})", R"(unknown field "other")"},
      {R"({"id":"5"})", R"(field "id" must be a number)"},
      {R"({"id":1.5})", R"(field "id" must be a whole number)"},
      {R"({"id":1.0})", R"(field "id" must be a whole number)"},
      {R"({"id":1e2})", R"(field "id" must be a whole number)"},
      {R"({"id":9223372036854775808})", R"(field "id" is out of range)"},
      {R"({"height":2147483648})", R"(field "height" is out of range)"},
      {R"({"limit":"3"})", R"(field "limit" must be a number)"},
      {R"({"force":1})", R"(field "force" must be true or false)"},
      {R"({"url":5})", R"(field "url" must be a string)"},
      {R"({"ratio":"1"})", R"(field "ratio" must be a number)"},
      {R"({"heights":[1,"2"]})", R"(field "heights" must be a number)"},
      {"[]", "expected a JSON object"},
      {"{", "invalid JSON"},
      {"{}{}", "trailing JSON data"},
      {"{} x", "trailing JSON data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto req = jsonRequest(c.body);
    Sample s;
    s.id = 7;
    s.height = 480;
    auto result = readJSON(req, s);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
  }

  auto req = jsonRequest(
      R"({"URL":"a","id":-9223372036854775808,"force":true,"ratio":2,"title":"t","limit":null})");
  Sample s;
  s.height = 480;
  ASSERT_TRUE(readJSON(req, s));
  EXPECT_EQ(s.url, "a");
  EXPECT_EQ(s.id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s.height, 480);  // absent: unchanged
  EXPECT_TRUE(s.force);
  EXPECT_EQ(s.ratio, 2.0);
  EXPECT_EQ(s.title, "t");
  EXPECT_FALSE(s.limit);
}

struct CaseTwins {
  int lower = 0;
  int upper = 0;
  static constexpr auto jsonFields() {
    return std::tuple(field("name", &CaseTwins::lower), field("NAME", &CaseTwins::upper));
  }
};

TEST(ReadJSON, ExactNameWinsOverCaseInsensitiveMatch) {
  auto req = jsonRequest(R"({"NAME":1,"Name":2})");
  CaseTwins t;
  ASSERT_TRUE(readJSON(req, t));
  EXPECT_EQ(t.upper, 1);
  EXPECT_EQ(t.lower, 2);  // no exact match: the first field that fits
}

TEST(ReadJSON, RequiresBoundedJSON) {
  Sample s;
  auto plain = makeRequest("text/plain", "{}", Framing::declaredLength);
  EXPECT_EQ(readJSON(plain, s).error().message, "expected bounded JSON");
  auto none = makeRequest("application/json", "", Framing::none);
  EXPECT_EQ(readJSON(none, s).error().message, "expected bounded JSON");
  auto big = makeRequest("application/json", objectOfSize(kBodyLimit + 1), Framing::chunked);
  EXPECT_EQ(readJSON(big, s).error().message, "expected bounded JSON");
}

TEST(RequireJSON, AnswersMalformedRequest) {
  http::Response res;
  Sample s;
  auto good = jsonRequest(R"({"id":3})");
  EXPECT_TRUE(requireJSON(res, good, s));
  EXPECT_EQ(s.id, 3);

  auto bad = jsonRequest(R"({"id":"3"})");
  EXPECT_FALSE(requireJSON(res, bad, s));
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.body, "{\"error\":\"Malformed JSON request.\"}\n");
}

TEST(WriteJSON, AnswerForm) {
  http::Response res;
  res.headers.set("Content-Type", "text/plain");
  writeJSON(res, 201, nlohmann::json{{"b", 1}, {"a", 2}, {"B", 3}, {"list", {3, 1}}});
  EXPECT_EQ(res.status, 201u);
  EXPECT_EQ(res.body, "{\"B\":3,\"a\":2,\"b\":1,\"list\":[3,1]}\n");  // names in byte order
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(res.headers.fields().size(), 2u);

  Sample s;
  s.url = "<script>&";
  s.title = "x";
  s.heights = {360, 720};
  writeJSON(res, 200, s);  // a record keeps its declaration order
  EXPECT_EQ(res.body,
            R"({"url":"\u003cscript\u003e\u0026","id":0,"height":0,"force":false,"ratio":0.0,)"
            R"("title":"x","limit":null,"heights":[360,720]})"
            "\n");

  writeJSON(res, 200, nlohmann::json{{"a<b", "bad \xff byte, \"quote\" \n"}});
  EXPECT_EQ(res.body, "{\"a\\u003cb\":\"bad \xEF\xBF\xBD byte, \\\"quote\\\" \\n\"}\n");

  writeError(res, 404, "No such job.");
  EXPECT_EQ(res.status, 404u);
  EXPECT_EQ(res.body, "{\"error\":\"No such job.\"}\n");
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
}

}  // namespace
}  // namespace orl::json
