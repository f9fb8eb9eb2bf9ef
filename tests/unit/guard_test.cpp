/*
 * Sends made-up requests through the guard that stands before the route handlers, and checks
 * whether it answers them itself or lets them through. The fixture puts the guard over a small
 * table whose handlers only note that they ran, so a refusal shows in the status and body and an
 * admission in the list of handled paths. The terms and uninstall flags reach the guard by
 * address, which lets a test flip them between two requests. The RouteTable tests then build the
 * program's real table from an AppContext and check its declarations and its guarded handler.
 */
#include "server/guard.h"

#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "server/routes.h"
#include "support/fake_request.h"

namespace orl::server {
namespace {

constexpr const char* kHost = "127.0.0.1:47653";
constexpr const char* kOrigin = "http://127.0.0.1:47653";
// The length and letter case matter to the refusal rows, which try 63 of the same letter and 64
// capitals.
const std::string kToken(64, 'a');

// The guard in front of two recording handlers, with flags the test sets.
struct GuardFixture : ::testing::Test {
  std::atomic<bool> accepted{true};
  std::atomic<bool> uninstalling{false};
  // Table paths of the handlers that ran, in order; it stays empty as long as the guard refuses
  // everything.
  std::vector<std::string> handled;
  std::string bodySeenByHandler;
  http::Handler guard;

  GuardFixture() {
    auto recorder = [this](const char* path) {
      return [this, path](http::Request& req, http::Response& res) {
        handled.push_back(path);
        // The handler reads the body after the guard has already checked it, so this shows that
        // the guard leaves the whole body readable. A failed read is recorded as "?", and GET
        // requests leave the field alone.
        if (req.method == "POST") bodySeenByHandler = req.readBody(1 << 21).value_or("?");
        res.body = "handled";
      };
    };
    using json::BodyKeys;
    // One route or more for each kind of check: open, ping and api access, with and without terms,
    // and bodies that allow no member, a named one or any.
    std::vector<Route> table = {
        get("/", Access::open, recorder("/")),
        get("/api/ping", Access::ping, recorder("/api/ping")),
        get("/api/state", Access::api, recorder("/api/state")),
        get("/api/jobs", Access::api, recorder("/api/jobs")),
        post("/api/jobs/clear", BodyKeys::none(), Terms::notNeeded, recorder("/api/jobs/clear")),
        post("/api/info", BodyKeys::only({"url"}), Terms::needed, recorder("/api/info")),
        post("/api/download", BodyKeys::only({"url"}), Terms::needed, recorder("/api/download")),
        post("/api/update", BodyKeys::none(), Terms::needed, recorder("/api/update")),
        post("/api/support", BodyKeys::any(), Terms::notNeeded, recorder("/api/support")),
    };
    // The guard keeps the addresses of the two flags, so both must live as long as it does; here
    // all three are members of the fixture.
    guard = guardRoutes({kHost, kOrigin, kToken, &accepted, &uninstalling}, std::move(table));
  }

  http::Response run(http::Request req) {
    http::Response res;
    guard(req, res);
    return res;
  }
};

// Carries no Origin, which a GET may leave out; the token and Host are enough for an api route.
http::Request apiGet(std::string path) {
  return test::makeRequest("GET", std::move(path), {{"Host", kHost}, {"X-ORL-Capability", kToken}});
}

// The default body is an empty object, which passes the body check even on routes that allow no
// members.
http::Request apiPost(std::string path, std::string body = "{}") {
  return test::makeRequest("POST", std::move(path),
                           {{"Host", kHost},
                            {"Origin", kOrigin},
                            {"X-ORL-Capability", kToken},
                            {"Content-Type", "application/json"}},
                           std::move(body));
}

struct RefusalCase {
  const char* name;
  // A function instead of a finished request, so that a row can build a good request and then
  // spoil one part of it.
  std::function<http::Request()> request;
  unsigned status;
  std::string body;
};

TEST_F(GuardFixture, RefusesEachStepWithItsAnswer) {
  const std::string jsonBad = "{\"error\":\"Malformed or oversized JSON request.\"}\n";
  // Apart from the row with both a wrong method and a wrong host, each row has a single fault, so
  // its answer can come only from the check it names.
  const std::vector<RefusalCase> cases = {
      {"unknown path", [] { return apiGet("/nope"); }, 404, "404 page not found\n"},
      {"trailing slash", [] { return apiGet("/api/state/"); }, 404, "404 page not found\n"},
      {"doubled slash", [] { return apiGet("//api/state"); }, 404, "404 page not found\n"},
      {"case differs", [] { return apiGet("/API/state"); }, 404, "404 page not found\n"},
      {"post to get route", [] { return apiPost("/api/state"); }, 405, "method not allowed\n"},
      {"head",
       [] {
         auto r = apiGet("/api/state");
         // A GET route does not take HEAD along with it; the method has to match exactly, letter
         // case included.
         r.method = "HEAD";
         return r;
       },
       405, "method not allowed\n"},
      {"options",
       [] {
         auto r = apiGet("/");
         r.method = "OPTIONS";
         return r;
       },
       405, "method not allowed\n"},
      {"lower-case method",
       [] {
         auto r = apiGet("/api/state");
         r.method = "get";
         return r;
       },
       405, "method not allowed\n"},
      {"wrong method before wrong host",
       [] {
         auto r = apiPost("/api/state");
         // Two faults at once: the 405 shows that the method is checked before the host.
         r.host = "evil";
         return r;
       },
       405, "method not allowed\n"},
      {"localhost host",
       [] {
         auto r = apiGet("/api/state");
         // The Host is compared as text with the address and port, so another name for the same
         // machine is refused.
         r.host = "localhost:47653";
         return r;
       },
       403, "invalid host\n"},
      {"host without port",
       [] {
         auto r = apiGet("/api/state");
         r.host = "127.0.0.1";
         return r;
       },
       403, "invalid host\n"},
      {"no host",
       [] {
         auto r = apiGet("/api/ping");
         // Leaves the host absent, not empty. Ping needs no token but still needs the right Host.
         r.host.reset();
         return r;
       },
       403, "invalid host\n"},
      {"post without origin",
       [] {
         auto r = apiPost("/api/jobs/clear");
         // A POST must bring its Origin, unlike a GET, where a missing one is accepted.
         r.headers.remove("Origin");
         return r;
       },
       403, "invalid origin\n"},
      {"post with empty origin",
       [] {
         auto r = apiPost("/api/jobs/clear");
         r.headers.set("Origin", "");
         return r;
       },
       403, "invalid origin\n"},
      {"get with foreign origin",
       [] {
         auto r = apiGet("/api/jobs");
         // Origin is optional on a GET, but one that is sent has to match.
         r.headers.set("Origin", "http://evil.example");
         return r;
       },
       403, "invalid origin\n"},
      {"ping with foreign origin",
       [] {
         auto r = apiGet("/api/ping");
         // Browsers send the word "null" for an origin they will not name; it counts as a foreign
         // origin, not as a missing one.
         r.headers.set("Origin", "null");
         return r;
       },
       403, "invalid origin\n"},
      {"token in upper case",
       [] {
         auto r = apiGet("/api/jobs");
         r.headers.set("X-ORL-Capability", std::string(64, 'A'));
         return r;
       },
       403, "unauthorized\n"},
      {"token one short",
       [] {
         auto r = apiGet("/api/jobs");
         r.headers.set("X-ORL-Capability", std::string(63, 'a'));
         return r;
       },
       403, "unauthorized\n"},
      {"token missing",
       [] {
         auto r = apiGet("/api/state");
         r.headers.remove("X-ORL-Capability");
         return r;
       },
       403, "unauthorized\n"},
      {"body not json", [] { return apiPost("/api/jobs/clear", "nope"); }, 400, jsonBad},
      {"member not allowed", [] { return apiPost("/api/update", "{\"force\":true}"); }, 400,
       jsonBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = run(c.request());
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.headers.get("Referrer-Policy"), "no-referrer");
    // Only the body check answers in JSON; the refusals before it are plain text.
    const bool json = c.status == 400;
    EXPECT_EQ(res.headers.get("Content-Type"),
              json ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
  }
  // None of the refused requests may have reached a handler.
  EXPECT_TRUE(handled.empty());
}

TEST_F(GuardFixture, AllowHeaderNamesTheRouteMethod) {
  EXPECT_EQ(run(apiPost("/api/state")).headers.get("Allow"), "GET");
  EXPECT_EQ(run(apiGet("/api/info")).headers.get("Allow"), "POST");
}

TEST_F(GuardFixture, AdmitsOwnRequests) {
  // Ping is admitted with a Host alone, without the token.
  auto ping = test::makeRequest("GET", "/api/ping", {{"Host", kHost}});
  EXPECT_EQ(run(ping).body, "handled");
  // An open route skips the host and origin checks, and the query after "?" plays no part in
  // finding the route.
  auto page = test::makeRequest("GET", "/?x=1", {{"Host", "evil"}, {"Origin", "http://evil"}});
  EXPECT_EQ(run(page).body, "handled");
  auto state = apiGet("/api/state");
  state.headers.set("Origin", kOrigin);
  EXPECT_EQ(run(state).body, "handled");
  EXPECT_EQ(run(apiPost("/api/support", "{\"anything\":[1,2]}")).body, "handled");
  // The handler gets the body byte for byte as it was sent, although the guard has read it first.
  EXPECT_EQ(bodySeenByHandler, "{\"anything\":[1,2]}");
  EXPECT_EQ(handled, (std::vector<std::string>{"/api/ping", "/", "/api/state", "/api/support"}));
}

TEST_F(GuardFixture, HeaderNamesIgnoreLetterCase) {
  auto req =
      test::makeRequest("GET", "/api/state", {{"host", kHost}, {"x-orl-capability", kToken}});
  EXPECT_EQ(run(req).body, "handled");
}

TEST_F(GuardFixture, FirstRunPathsWaitForTheTerms) {
  accepted = false;
  auto res = run(apiPost("/api/download", "{\"url\":\"https://example.com/v\"}"));
  EXPECT_EQ(res.status, 403u);
  EXPECT_EQ(res.body,
            "{\"error\":\"Accept the first-run terms before using downloads or installing "
            "tools.\"}\n");
  // The body check comes first.
  EXPECT_EQ(run(apiPost("/api/update", "[]")).status, 400u);
  // Other paths are handled.
  EXPECT_EQ(run(apiPost("/api/jobs/clear")).body, "handled");
  // The same guard admits the next request, since it looks at the flag anew each time.
  accepted = true;
  // The body check refuses unknown members but does not ask for the allowed ones: "url" is missing
  // here and the request still gets through.
  EXPECT_EQ(run(apiPost("/api/download", "{}")).body, "handled");
}

TEST_F(GuardFixture, UninstallRefusesApiButPingAndPage) {
  uninstalling = true;
  auto res = run(apiGet("/api/state"));
  EXPECT_EQ(res.status, 503u);
  EXPECT_EQ(res.body, "{\"error\":\"Uninstalling...\"}\n");
  EXPECT_EQ(run(test::makeRequest("GET", "/api/ping", {{"Host", kHost}})).body, "handled");
  EXPECT_EQ(run(test::makeRequest("GET", "/")).body, "handled");
}

TEST_F(GuardFixture, BodyIsReadOnlyAfterHostOriginAndToken) {
  bool read = false;
  auto req = apiPost("/api/jobs/clear");
  req.headers.set("X-ORL-Capability", "wrong");
  // The replacement would hand over a valid body, so the 403 comes from the token alone and the
  // flag shows whether the body was touched.
  req.readBody = [&read](std::size_t) -> Result<std::string> {
    read = true;
    return std::string("{}");
  };
  EXPECT_EQ(run(std::move(req)).status, 403u);
  EXPECT_FALSE(read);
}

TEST(ConstantTimeEquals, ComparesWholeText) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // A text that merely begins with the other is not equal, while two empty texts are.
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
  EXPECT_TRUE(constantTimeEquals("", ""));
}

// The program's own table: every path once, with the method, checks and
// body members its page relies on.
TEST(RouteTable, DeclaresEveryRouteOnceWithItsChecks) {
  AppContext app;
  const auto table = routeTable(app);
  std::set<std::string_view> paths;
  for (const auto& route : table) {
    // insert reports false for a path already in the set, so a path listed twice fails even if its
    // methods differ.
    EXPECT_TRUE(paths.insert(route.path).second) << route.path;
    EXPECT_TRUE(route.handler) << route.path;
  }
  // Has to change whenever a route is added or removed.
  EXPECT_EQ(paths.size(), 30u);
  auto find = [&](std::string_view path) -> const Route& {
    for (const auto& route : table) {
      if (route.path == path) return route;
    }
    // An unknown path fails the test but still returns a valid route, so the checks after it can
    // run; this needs a table that is not empty.
    ADD_FAILURE() << path;
    return table.front();
  };
  EXPECT_EQ(find("/licenses").access, Access::open);
  EXPECT_EQ(find("/api/ping").access, Access::ping);
  EXPECT_EQ(find("/api/folder/list").access, Access::api);
  for (const char* path :
       {"/api/setup", "/api/info", "/api/download", "/api/update", "/api/preferences"}) {
    EXPECT_EQ(find(path).terms, Terms::needed) << path;
  }
  EXPECT_EQ(find("/api/jobs/clear").terms, Terms::notNeeded);
  // Names are compared in order, so reordering the members in the table breaks this too.
  EXPECT_EQ(find("/api/download").bodyKeys.names,
            (std::vector<std::string_view>{"url", "mode", "title", "thumb", "format", "height"}));
  EXPECT_EQ(find("/api/jobs/retry").bodyKeys.names, (std::vector<std::string_view>{"id"}));
  EXPECT_EQ(find("/api/preferences").bodyKeys.names,
            (std::vector<std::string_view>{"keepTestedYtdlp", "keepHistory"}));
  EXPECT_TRUE(find("/api/support").bodyKeys.anyKey);
  EXPECT_FALSE(find("/api/update").bodyKeys.anyKey);
}

// Every POST route's body check takes an empty object; through the guard,
// an unknown member is refused everywhere (by the body check, or on the
// support route, which passes any member on, by its unconfigured form).
TEST(RouteTable, PostRoutesTakeAnEmptyObjectAndRefuseUnknownMembers) {
  AppContext app;
  // Must be the port in kHost and kOrigin, or the guard would refuse these requests before their
  // bodies are checked.
  app.state.setAddress(47653);
  app.state.token = kToken;
  // Without this the update at the end would stop at the terms with a 403 and never reach its
  // handler.
  app.state.agreementAccepted = true;
  // Nothing pinned and no release key: the update fails at once instead of
  // reaching the internet.
  const setup::DownloadSources nothingPinned;
  // The context holds a pointer to the local object, which therefore has to outlive every handler
  // call below.
  app.setupRun.sources = &nothingPinned;
  const auto table = routeTable(app);
  auto handler = routes(app);
  for (const auto& route : table) {
    if (route.method != "POST") continue;
    SCOPED_TRACE(route.path);
    auto empty = test::makeRequest("POST", std::string(route.path),
                                   {{"Content-Type", "application/json"}}, "{}");
    // The empty object goes straight to the body check and not through the handler, so no route's
    // real work is started by it.
    EXPECT_TRUE(json::validateJSONBody(empty, route.bodyKeys));
    auto req = test::makeRequest("POST", std::string(route.path),
                                 {{"Host", kHost},
                                  {"Origin", kOrigin},
                                  {"X-ORL-Capability", kToken},
                                  {"Content-Type", "application/json"}},
                                 "{\"unknown\":1}");
    http::Response refused;
    handler(req, refused);
    EXPECT_EQ(refused.status, 400u);
  }
  auto update = test::makeRequest("POST", "/api/update",
                                  {{"Host", kHost},
                                   {"Origin", kOrigin},
                                   {"X-ORL-Capability", kToken},
                                   {"Content-Type", "application/json"}},
                                  "{}");
  http::Response res;
  handler(update, res);
  // A 502 is not one of the guard's own answers, so the request passed it and the update's handler
  // ran.
  EXPECT_EQ(res.status, 502u);
  EXPECT_EQ(res.body,
            "{\"error\":\"The newest yt-dlp release could not be verified, so the installed one "
            "was kept.\\nno release key is configured\"}\n");
  // Has the right Host but neither Origin nor token, showing that the handler made by routes()
  // already includes the guard.
  auto unguarded = test::makeRequest("POST", "/api/update", {{"Host", kHost}}, "{}");
  http::Response refused;
  handler(unguarded, refused);
  EXPECT_EQ(refused.status, 403u);
}

}  // namespace
}  // namespace orl::server
