// The real binary, started on a private set of folders.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http_server.h"
#include "platform/files.h"
#include "support/orlinde_instance.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The number also stands spelled out in kHost, kOrigin and several expected strings below, such as
// the window addresses, so a change of port has to reach them all.
constexpr std::uint16_t kPort = 47653;
const std::string kHost = "127.0.0.1:47653";
const std::string kOrigin = "http://127.0.0.1:47653";

// Each test gets its own sandbox but shares the one port with every other, so two of these tests
// cannot run at the same time on one machine.
class FixedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!portFree(kPort)) GTEST_SKIP() << "port 47653 is in use by another program";
  }
  // GoogleTest calls this after a skipped or failed SetUp too. By then the instances local to a
  // test body are already destroyed, while the sandbox still exists.
  void TearDown() override { sandbox.killBrowsers(); }

  Sandbox sandbox;
};

// A server instance without a window, ready to answer.
class Serving : public FixedPort {
 protected:
  void SetUp() override {
    FixedPort::SetUp();
    // GTEST_SKIP returns only from the base SetUp. Without this check the set-up would go on and
    // start a server against the occupied port.
    if (IsSkipped()) return;
    instance = std::make_unique<OrlindeInstance>(sandbox, std::vector<std::string>{},
                                                 std::vector<std::string>{"ORL_NOWINDOW=1"});
    ASSERT_TRUE(instance->started());
    ASSERT_TRUE(waitForPing(kPort));
    // The page itself is served without a token, and it is where the token for the API calls comes
    // from.
    auto page = httpCall(kPort, {.target = "/"});
    ASSERT_EQ(page.status, 200);
    token = tokenFromPage(page.body);
    // A token of any other length stops the test here, instead of showing up later as refusals in
    // the API calls.
    ASSERT_EQ(token.size(), 64u);
  }

  // The order of the headers matters: the refusal test overwrites headers[0] as Host and drops the
  // token with pop_back(). That pop_back() works for a GET only, since a POST has Origin and
  // Content-Type after the token.
  HttpCall api(std::string method, std::string target) const {
    HttpCall call{.method = std::move(method), .target = std::move(target)};
    call.headers = {{"Host", kHost}, {"X-ORL-Capability", token}};
    if (call.method == "POST") {
      call.headers.push_back({"Origin", kOrigin});
      call.headers.push_back({"Content-Type", "application/json"});
    }
    return call;
  }

  // Declared in the derived fixture, so it is destroyed before the sandbox of the base whose
  // folders it runs on.
  std::unique_ptr<OrlindeInstance> instance;
  std::string token;
};

TEST_F(Serving, AnswersItsPageAndState) {
  auto page = httpCall(kPort, {.target = "/"});
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The placeholder must be gone from the served page, replaced by the real token.
  EXPECT_EQ(page.body.find("__APITOKEN__"), std::string::npos);

  auto state = httpCall(kPort, api("GET", "/api/state"));
  ASSERT_EQ(state.status, 200);
  auto json = nlohmann::json::parse(state.body);
  // On a missing key, operator[] of this non-const object adds a null, which equals none of the
  // expected values. The check then fails without an exception.
  EXPECT_EQ(json["installDir"], sandbox.appDir());
  EXPECT_EQ(json["outdir"], sandbox.home() + "/Downloads");
  EXPECT_EQ(json["agreementAccepted"], false);
  EXPECT_FALSE(json.contains("ytdlp"));

  // Start-up made the bin folder and the default output folder, and wrote no setting.
  EXPECT_TRUE(fs::is_directory(sandbox.appDir() + "/bin"));
  EXPECT_TRUE(fs::is_directory(sandbox.home() + "/Downloads"));
  EXPECT_FALSE(fs::exists(sandbox.appDir() + "/outdir.txt"));
  EXPECT_FALSE(fs::exists(sandbox.appDir() + "/agreement.json"));
}

TEST_F(Serving, RefusesWhatIsNotItsOwnOverTheWire) {
  struct Case {
    const char* name;
    HttpCall call;
    int status;
    std::string body;
  };
  auto foreignHost = api("GET", "/api/state");
  foreignHost.headers[0].second = "localhost:47653";
  auto noToken = api("GET", "/api/state");
  noToken.headers.pop_back();
  // HEAD stays out of the table because HTTP gives its answer no body to compare; its status and
  // Allow header are checked on their own below.
  auto head = api("HEAD", "/api/state");
  const std::vector<Case> cases = {
      {"foreign host", foreignHost, 403, "invalid host\n"},
      {"absolute form, foreign host", api("GET", "http://localhost:47653/api/state"), 403,
       "invalid host\n"},
      {"absolute form, https", api("GET", "https://127.0.0.1:47653/api/state"), 403,
       "invalid host\n"},
      {"no token", noToken, 403, "unauthorized\n"},
      {"unknown path", api("GET", "/api/nothing"), 404, "404 page not found\n"},
      {"options", api("OPTIONS", "/"), 405, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = httpCall(kPort, c.call);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // Refusals must carry the protective headers too, whichever check turned the request away.
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
  }
  auto headAnswer = httpCall(kPort, head);
  EXPECT_EQ(headAnswer.status, 405);
  EXPECT_EQ(headAnswer.header("Allow"), "GET");
  // Its own address in absolute form is served like the path alone.
  EXPECT_EQ(httpCall(kPort, api("GET", kOrigin + "/api/state")).status, 200);
}

TEST_F(Serving, BodyLimitHoldsWithAndWithoutLength) {
  // An object of exactly 1 MiB passes the guard and reaches the support
  // route, which this build answers with its unconfigured form; one byte
  // more is the guard's refusal.
  const std::size_t limit = 1048576;
  // The frame takes 8 bytes, 6 in front and 2 behind, so a size of 1048576 gets 1048568 times 'x'.
  // A size below 8 would wrap the unsigned subtraction.
  auto objectOf = [](std::size_t size) {
    const std::string head = "{\"k\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const std::string passed = "{\"error\":\"support form is not configured\"}\n";
  const std::string oversized = "{\"error\":\"Malformed or oversized JSON request.\"}\n";
  auto exact = api("POST", "/api/support");
  exact.body = objectOf(limit);
  EXPECT_EQ(httpCall(kPort, exact).body, passed);
  auto over = api("POST", "/api/support");
  over.body = objectOf(limit + 1);
  auto refused = httpCall(kPort, over);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, oversized);

  // Written by hand so that no Content-Length announces the size: the server can learn it only by
  // counting what arrives. Both framings must give the same verdict at the same byte.
  auto chunked = [&](std::size_t size) {
    std::string body = objectOf(size);
    std::string raw = "POST /api/support HTTP/1.1\r\nHost: " + kHost + "\r\nOrigin: " + kOrigin +
                      "\r\nX-ORL-Capability: " + token +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n";
    // The limit makes 16 full chunks, each with the size line "10000" in hex. One byte more adds a
    // 17th chunk of size "1", so the excess shows only at the very end.
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      const std::string part = body.substr(at, 65536);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
      raw += size_line + part + "\r\n";
    }
    // The chunk of size zero ends the body; without it the server would go on waiting for more.
    raw += "0\r\n\r\n";
    return parseAnswer(rawExchange(kPort, raw)).body;
  };
  EXPECT_EQ(chunked(limit), passed);
  EXPECT_EQ(chunked(limit + 1), oversized);
}

TEST_F(Serving, SurvivesGarbageAndOversizedHeaders) {
  auto garbage = parseAnswer(rawExchange(kPort, "\x01\x02 not http at all\r\n\r\n"));
  EXPECT_EQ(garbage.status, 400);
  // The one header value of 1100000 bytes is a little longer than 1 MiB (1048576 bytes).
  const std::string bigHeader = "GET /api/ping HTTP/1.1\r\nHost: " + kHost +
                                "\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n";
  auto big = parseAnswer(rawExchange(kPort, bigHeader));
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(big.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(big.header("Referrer-Policy"), "no-referrer");
  // A client that vanishes halfway through its header changes nothing.
  rawExchange(kPort, "GET /api/ping HTTP/1.1\r\nHo", 200ms);
  EXPECT_TRUE(waitForPing(kPort, 10s));
}

TEST_F(Serving, StalledHeaderIsClosedWhileOthersAreServed) {
  HttpConnection stalled(kPort);
  ASSERT_TRUE(stalled.connected());
  // The empty line that ends a header is left out, so the server cannot yet treat this as a
  // request.
  ASSERT_TRUE(stalled.send("GET /api/ping HTTP/1.1\r\nHost: " + kHost + "\r\n"));
  // Sent while the stalled connection is still open, so one waiting client must not hold up the
  // others.
  EXPECT_TRUE(waitForPing(kPort, 5s));
  // The header never completes: the server gives up on it after its limit.
  EXPECT_TRUE(stalled.closedByPeer(30s));
}

TEST_F(FixedPort, SecondStartHandsTheWindowToTheFirst) {
  // Runs without a window, so every browser start recorded below comes from the later instances.
  // The ping must succeed before the second starts, or the second could find the port free and
  // become the server itself.
  OrlindeInstance first(sandbox, {}, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(waitForPing(kPort));
  sandbox.installFakeBrowser("chromium");

  OrlindeInstance second(sandbox, {"--uninstall"}, {"ORL_FAKE_BROWSER_LIFETIME_MS=100"});
  EXPECT_EQ(second.waitForExit(30s), 0);
  // The switch is matched by its exact case: "--Uninstall" is not taken for it, and the plain page
  // opens.
  OrlindeInstance third(sandbox, {"--Uninstall"}, {"ORL_FAKE_BROWSER_LIFETIME_MS=100"});
  EXPECT_EQ(third.waitForExit(30s), 0);

  // Each later instance was waited for before the next step, which fixes the order of the two
  // records.
  const auto starts = sandbox.browserStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].at(0), "--app=http://127.0.0.1:47653/?uninstall=1");
  EXPECT_EQ(starts[1].at(0), "--app=http://127.0.0.1:47653/");
  EXPECT_TRUE(first.running());
}

// A stranger holds the fixed port: the program takes a port of the
// system's choosing and opens its window there.
TEST_F(FixedPort, StrangerOnTheFixedPortGivesAnOsChosenPort) {
  auto listener = http::listenLoopback(kPort);
  ASSERT_TRUE(listener);
  // The stranger answers any request with a normal HTTP reply, so an answer on the port is not
  // enough to take its holder for a running Orlinde.
  http::Server stranger(std::move(*listener),
                        [](http::Request&, http::Response& res) { res.body = "someone else"; });
  // serve() occupies its thread until stop() is called, hence the order at the end of the test:
  // stop first, then join.
  std::thread serving([&] { (void)stranger.serve(); });

  sandbox.installFakeBrowser("chromium");
  // No XDG_RUNTIME_DIR or XDG_CACHE_HOME in the sandbox: the cache folder in its home.
  const std::string profile = sandbox.home() + "/.cache/Orlinde-WebProfile";
  fs::create_directories(profile + "/Default");
  // Mode 0700 keeps the folder to its owner. The start is expected to accept this existing profile
  // and use it.
  fs::permissions(profile, fs::perms::owner_all);
  // The two favicon files must be gone once the window opens, while Preferences must survive: the
  // clearing is selective.
  for (const char* name : {"Favicons", "Favicons-journal", "Preferences"}) {
    std::ofstream(profile + "/Default/" + name) << "cached";
  }

  OrlindeInstance instance(sandbox, {}, {});
  ASSERT_TRUE(waitFor([&] { return !sandbox.browserStarts().empty(); }));
  const auto args = sandbox.browserStarts().at(0);
  // One address, one profile folder and six fixed switches. The count also guards the indexing and
  // the begin() + 2 below.
  ASSERT_EQ(args.size(), 8u);
  const std::string prefix = "--app=http://127.0.0.1:";
  ASSERT_TRUE(args[0].starts_with(prefix));
  // stoi stops at the slash, so "40123/" gives 40123. Rebuilding the whole argument from the
  // number then proves that nothing follows the slash.
  const int port = std::stoi(args[0].substr(prefix.size()));
  EXPECT_NE(port, kPort);
  EXPECT_EQ(args[0], prefix + std::to_string(port) + "/");
  EXPECT_EQ(args[1], "--user-data-dir=" + profile);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"--window-size=560,640", "--no-first-run",
                                      "--no-default-browser-check", "--disable-extensions",
                                      "--disable-sync", "--disable-background-mode"}));
  EXPECT_TRUE(waitForPing(static_cast<std::uint16_t>(port)));
  EXPECT_FALSE(fs::exists(profile + "/Default/Favicons"));
  EXPECT_FALSE(fs::exists(profile + "/Default/Favicons-journal"));
  EXPECT_TRUE(fs::exists(profile + "/Default/Preferences"));

  stranger.stop();
  serving.join();
}

TEST_F(FixedPort, WindowOpenLongerThanFiveSecondsEndsTheProgram) {
  sandbox.installFakeBrowser("chromium");
  // 6000 ms lies just above the five seconds, so the end of the browser counts as the user closing
  // the window, and the program exits with 0.
  OrlindeInstance instance(sandbox, {}, {"ORL_FAKE_BROWSER_LIFETIME_MS=6000"});
  EXPECT_EQ(instance.waitForExit(60s), 0);
}

TEST_F(FixedPort, WindowClosedEarlyKeepsServing) {
  sandbox.installFakeBrowser("chromium");
  OrlindeInstance instance(sandbox, {}, {"ORL_FAKE_BROWSER_LIFETIME_MS=50"});
  ASSERT_TRUE(waitForPing(kPort));
  // The browser has ended well within the grace time; the idle rule now
  // decides, and it waits 120 s.
  ASSERT_TRUE(waitFor([&] {
    // The file is opened anew at each poll. Until the browser has written its id the extraction
    // fails, which counts as "not yet" and not as "ended".
    std::ifstream pids(sandbox.browserPids());
    std::int64_t pid = 0;
    return (pids >> pid) && !platform::processAlive(pid);
  }));
  // Seven seconds outlast the five-second limit but stay far below the idle time. No value means
  // that the program was still running when the wait ran out.
  EXPECT_FALSE(instance.waitForExit(7s).has_value());
  EXPECT_TRUE(waitForPing(kPort, 5s));
}

// Someone planted a link where the profile belongs: no window runs in it,
// the default browser shows the page instead.
TEST_F(FixedPort, ProfileFolderNotOursGivesTheDefaultBrowser) {
  // With chromium present as well, the use of xdg-open can only come from the refused profile, not
  // from a missing browser.
  sandbox.installFakeBrowser("chromium");
  sandbox.installFakeBrowser("xdg-open");
  fs::create_directories(sandbox.home() + "/.cache");
  // The link's target does not exist, so the last check can tell whether anything was created
  // through the link.
  fs::create_directory_symlink(sandbox.path("elsewhere"),
                               sandbox.home() + "/.cache/Orlinde-WebProfile");
  OrlindeInstance instance(sandbox, {}, {"ORL_FAKE_BROWSER_LIFETIME_MS=50"});
  ASSERT_TRUE(waitFor([&] { return !sandbox.browserStarts().empty(); }));
  // The whole argument list is compared: the bare address, with no app or profile switch.
  EXPECT_EQ(sandbox.browserStarts().at(0), (std::vector<std::string>{"http://127.0.0.1:47653/"}));
  EXPECT_TRUE(waitForPing(kPort));
  EXPECT_FALSE(fs::exists(sandbox.path("elsewhere")));
}

TEST_F(FixedPort, WithoutBrowserTheDefaultBrowserGetsTheAddress) {
  sandbox.installFakeBrowser("xdg-open");
  OrlindeInstance instance(sandbox, {}, {"ORL_FAKE_BROWSER_LIFETIME_MS=50"});
  ASSERT_TRUE(waitFor([&] { return !sandbox.browserStarts().empty(); }));
  EXPECT_EQ(sandbox.browserStarts().at(0), (std::vector<std::string>{"http://127.0.0.1:47653/"}));
  EXPECT_TRUE(waitForPing(kPort));
  EXPECT_TRUE(instance.running());
}

// Start-up failures end with code 1, open no window, write nothing and say
// why: on standard error, and in a dialog of the desktop's own when the
// session is graphical.
TEST_F(FixedPort, UnsafeApplicationFolderFailsTheStart) {
  // A browser is at hand, so the empty list of starts at the end means that none was opened, not
  // that none was found.
  sandbox.installFakeBrowser("chromium");
  // A stand-in dialog program that records what it was asked to show.
  const std::string dialogLog = sandbox.path("dialog.log");
  {
    std::ofstream dialog(sandbox.fakeBin() + "/zenity");
    // Writes one argument per line and appends, so the log shows the exact arguments and a second
    // dialog would show up as extra lines.
    dialog << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << dialogLog
           << "'\n";
  }
  fs::permissions(sandbox.fakeBin() + "/zenity", fs::perms::owner_all);
  const std::string elsewhere = sandbox.path("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, sandbox.appDir());
  const std::string sentence = "Orlinde could not start: its folder " + sandbox.appDir() +
                               " is a link or lies behind one, so it is not safe to use. Replace "
                               "it with an ordinary folder, then start Orlinde again.";
  // The shell gets the binary as $0 and this path as $1. Since exec replaces the shell, the exit
  // code waited for is the program's own.
  const std::string errors = sandbox.path("errors.txt");
  {
    // Through a shell that sends the program's standard error to a file.
    OrlindeInstance linked("/bin/sh", sandbox,
                           {"-c", "exec \"$0\" 2>\"$1\"", orlindeBinary(), errors}, {"DISPLAY=:0"});
    EXPECT_EQ(linked.waitForExit(30s), 1);
  }
  EXPECT_FALSE(fs::exists(elsewhere + "/bin"));
  std::ifstream written(errors);
  std::stringstream said;
  said << written.rdbuf();
  // Compared as a whole, so any further output on standard error fails the test as well.
  EXPECT_EQ(said.str(), sentence + "\n");
  std::ifstream logged(dialogLog);
  std::stringstream shown;
  shown << logged.rdbuf();
  EXPECT_EQ(shown.str(), "--error\n--no-markup\n--title=Orlinde\n--text=" + sentence + "\n");

  // The bin folder cannot be made.
  fs::remove(sandbox.appDir());
  fs::create_directories(sandbox.appDir());
  // A plain file by the name of the folder stands in the way, which stops even root from creating
  // it.
  std::ofstream(sandbox.appDir() + "/bin") << "a file";
  OrlindeInstance noBin(sandbox, {}, {});
  EXPECT_EQ(noBin.waitForExit(30s), 1);

  EXPECT_TRUE(sandbox.browserStarts().empty());
  EXPECT_TRUE(portFree(kPort));
}

// A link above the data folder is the system's layout (a home reached
// through /home -> /var/home): the program starts, in the folder the link
// leads to.
TEST_F(FixedPort, LinkAboveTheDataFolderIsFollowed) {
  const std::string linkedRoot = sandbox.path("linked-root");
  fs::create_directory_symlink(sandbox.root(), linkedRoot);
  OrlindeInstance instance(sandbox, {},
                           {"ORL_NOWINDOW=1", "XDG_DATA_HOME=" + linkedRoot + "/data"});
  ASSERT_TRUE(waitForPing(kPort));
  // Looked up by the path without the link: the folder was made in the real place.
  EXPECT_TRUE(fs::is_directory(sandbox.appDir() + "/bin"));
  EXPECT_FALSE(fs::is_symlink(sandbox.appDir()));
}

}  // namespace
}  // namespace orl::test

namespace orl::test {
namespace {

// Settings from an earlier run: accepted terms and the legacy output folder.
TEST_F(FixedPort, StartsWithWhatEarlierRunsRemembered) {
  // This test uses the plain fixture because the settings must be on disk before the program
  // starts; Serving would have started it already. It therefore fetches the token itself.
  fs::create_directories(sandbox.appDir());
  std::ofstream(sandbox.appDir() + "/agreement.json")
      << R"({"acceptedAt":"2026-01-02T03:04:05Z","version":"v1"})";
  const std::string chosen = sandbox.path("chosen folder");
  fs::create_directories(sandbox.configHome() + "/Orlinde");
  // The blanks in front and the line end must be trimmed, but the space inside the folder name
  // kept. The temporary stream closes at the end of the statement, so the file is complete before
  // the start.
  std::ofstream(sandbox.configHome() + "/Orlinde/outdir.txt") << "  " << chosen << "\r\n";

  OrlindeInstance instance(sandbox, {}, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(waitForPing(kPort));
  const std::string token = tokenFromPage(httpCall(kPort, {.target = "/"}).body);
  auto state = httpCall(
      kPort, {.target = "/api/state", .headers = {{"Host", kHost}, {"X-ORL-Capability", token}}});
  ASSERT_EQ(state.status, 200);
  auto json = nlohmann::json::parse(state.body);
  EXPECT_EQ(json["agreementAccepted"], true);
  EXPECT_EQ(json["ready"], false);  // no tools yet
  EXPECT_EQ(json["outdir"], chosen);
  // The test never made this folder, so the start created it from the remembered path.
  EXPECT_TRUE(fs::is_directory(chosen));
  // The legacy setting is honoured where it lies and not copied into the application folder.
  EXPECT_FALSE(fs::exists(sandbox.appDir() + "/outdir.txt"));
}

}  // namespace
}  // namespace orl::test
