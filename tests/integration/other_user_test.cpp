// Two users of one machine: the real binary runs as one of them and answers
// only its own user's connections. The test runs each side as a user of its
// own, so it needs root to switch users.

#include <filesystem>

#include <grp.h>
#include <netinet/in.h>

#include <optional>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "integration/orlinde_instance.h"

namespace orl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 47653;
// Two user ids no account of the machine has.
constexpr uid_t kOwner = 64201;
constexpr uid_t kStranger = 64202;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Everything a client running as uid reads back for request on
// 127.0.0.1:port until the server closes; nothing when it cannot connect.
// The client is a forked child that makes only system calls, since this
// process has threads.
std::optional<std::string> exchangeAs(uid_t uid, std::uint16_t port, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (uid != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that neither answers nor closes ends the exchange too.
    const timeval limit{.tv_sec = 20, .tv_usec = 0};
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::_exit(1);
    }
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may close before taking the request
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return got;
}

std::string get(const std::string& target, const std::string& token = "",
                std::uint16_t port = kPort) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!token.empty()) request += "X-ORL-Capability: " + token + "\r\n";
  return request + "\r\n";
}

bool answersPingAs(uid_t uid, std::uint16_t port) {
  auto answer = exchangeAs(uid, port, get("/api/ping", "", port));
  return answer && parseAnswer(*answer).body == "orlinde";
}

class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "running the program and its clients as two other users needs root";
    }
    if (!fs::exists(kSetpriv)) GTEST_SKIP() << kSetpriv << " (util-linux) is missing";
    if (!portFree(kPort)) GTEST_SKIP() << "port 47653 is in use by another program";
  }
  void TearDown() override {
    owner.reset();
    stranger.reset();
    ownerHome.killBrowsers();
    strangerHome.killBrowsers();
  }

  // The program as uid, on a sandbox that uid owns.
  static std::unique_ptr<OrlindeInstance> startAs(uid_t uid, const Sandbox& sandbox,
                                                  std::vector<std::string> extraEnv) {
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) {
      EXPECT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
    EXPECT_EQ(::chown(sandbox.root().c_str(), uid, uid), 0);
    const std::string id = std::to_string(uid);
    return std::make_unique<OrlindeInstance>(
        kSetpriv, sandbox,
        std::vector<std::string>{"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                 orlindeBinary()},
        std::move(extraEnv));
  }

  Sandbox ownerHome, strangerHome;
  std::unique_ptr<OrlindeInstance> owner, stranger;
};

TEST_F(OtherUser, GetsNotOneByteWhileTheOwnerIsServed) {
  owner = startAs(kOwner, ownerHome, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(owner->started());
  ASSERT_TRUE(waitFor([] { return answersPingAs(kOwner, kPort); }, 30s));
  auto page = exchangeAs(kOwner, kPort, get("/"));
  ASSERT_TRUE(page);
  const std::string token = tokenFromPage(parseAnswer(*page).body);
  ASSERT_EQ(token.size(), 64u);

  const struct {
    const char* name;
    std::string request;
  } requests[] = {
      {"page", get("/")},
      {"legal page", get("/terms")},
      {"logo", get("/logo.png")},
      {"ping", get("/api/ping")},
      {"private folders, with the token", get("/api/folder/list?path=/", token)},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    auto mine = exchangeAs(kOwner, kPort, r.request);
    ASSERT_TRUE(mine);
    EXPECT_EQ(parseAnswer(*mine).status, 200) << *mine;
    // Another unprivileged user, and root: connected, then closed unanswered.
    for (uid_t other : {kStranger, uid_t{0}}) {
      SCOPED_TRACE("uid " + std::to_string(other));
      auto theirs = exchangeAs(other, kPort, r.request);
      ASSERT_TRUE(theirs) << "could not connect";
      EXPECT_EQ(*theirs, "");
    }
  }
  EXPECT_TRUE(owner->running());
}

// The stranger's own start finds the fixed port taken by a server that
// closes on it: that is not its instance, so it runs on a port of the
// system's choosing and opens its own window instead of handing over.
TEST_F(OtherUser, StartOfAnotherUserKeepsItsOwnWindow) {
  owner = startAs(kOwner, ownerHome, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(owner->started());
  ASSERT_TRUE(waitFor([] { return answersPingAs(kOwner, kPort); }, 30s));

  strangerHome.installFakeBrowser("chromium");
  stranger = startAs(kStranger, strangerHome, {});
  ASSERT_TRUE(stranger->started());
  ASSERT_TRUE(waitFor([&] { return !strangerHome.browserStarts().empty(); }, 30s));
  const std::string address = strangerHome.browserStarts().at(0).at(0);
  const std::string prefix = "--app=http://127.0.0.1:";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  const int port = std::stoi(address.substr(prefix.size()));
  EXPECT_NE(port, kPort);
  EXPECT_EQ(address, prefix + std::to_string(port) + "/");

  const auto strangerPort = static_cast<std::uint16_t>(port);
  EXPECT_TRUE(answersPingAs(kStranger, strangerPort));
  // And the other way round: the owner gets nothing from the stranger's.
  EXPECT_EQ(exchangeAs(kOwner, strangerPort, get("/api/ping", "", strangerPort)), "");
  EXPECT_TRUE(stranger->running());
  EXPECT_TRUE(owner->running());
}

}  // namespace
}  // namespace orl::test
