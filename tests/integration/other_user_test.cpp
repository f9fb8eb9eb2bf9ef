// Two users of one machine: the real binary runs as one of them and answers
// only its own user's connections. The test runs each side as a user of its
// own, so it needs root to switch users.

#include <fcntl.h>

#include <filesystem>

#include <grp.h>
#include <netinet/in.h>

#include <optional>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/files.h"
#include "support/history_records.h"
#include "support/orlinde_instance.h"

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

// Whether a process running as uid can open the file for reading.
bool canReadAs(uid_t uid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool answersPingAs(uid_t uid, std::uint16_t port) {
  auto answer = exchangeAs(uid, port, get("/api/ping", "", port));
  return answer && parseAnswer(*answer).body == "orlinde";
}

// A child running as uid that opens count connections to 127.0.0.1:port and
// never sends a byte on them. It holds them until this object goes, and on
// request counts how many the server has closed. Only system calls after
// fork: the test process has threads.
class IdleConnectionsAs {
 public:
  IdleConnectionsAs(uid_t uid, std::uint16_t port, int count) : sockets_(count) {
    int up[2], down[2];
    if (::pipe(up) != 0) return;
    if (::pipe(down) != 0) {
      ::close(up[0]);
      ::close(up[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      serveAsChild(uid, port, up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
    if (pid_ < 0 || !readInt(fromChild_, connected_)) connected_ = 0;
  }
  ~IdleConnectionsAs() {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  int connected() const { return connected_; }

  // How many connections the server has closed, waiting at most limit for
  // all of them.
  int closedWithin(std::chrono::milliseconds limit) {
    const int wait = static_cast<int>(limit.count());
    int closed = -1;
    if (::write(toChild_, &wait, sizeof wait) != sizeof wait || !readInt(fromChild_, closed)) {
      return -1;
    }
    return closed;
  }

 private:
  static bool readInt(int fd, int& value) {
    return ::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  }

  [[noreturn]] void serveAsChild(uid_t uid, std::uint16_t port, int up, int down) {
    const auto count = static_cast<int>(sockets_.size());
    const rlimit files{.rlim_cur = rlim_t(count) + 64, .rlim_max = rlim_t(count) + 64};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      ::_exit(2);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = 0;
    for (auto& socket : sockets_) {
      socket = {.fd = ::socket(AF_INET, SOCK_STREAM, 0), .events = POLLIN | POLLRDHUP};
      if (socket.fd < 0 || ::connect(socket.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        break;
      }
      ++connected;
    }
    (void)!::write(up, &connected, sizeof connected);
    int wait;
    while (::read(down, &wait, sizeof wait) == static_cast<ssize_t>(sizeof wait)) {
      // The server sends nothing, so anything to read is its close.
      timespec now, end;
      ::clock_gettime(CLOCK_MONOTONIC, &end);
      end.tv_sec += wait / 1000;
      end.tv_nsec += (wait % 1000) * 1000000L;
      int closed = 0;
      while (true) {
        const int ready = ::poll(sockets_.data(), connected, 0);
        closed = 0;
        for (int i = 0; ready >= 0 && i < connected; ++i) closed += sockets_[i].revents != 0;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (ready < 0 || closed == connected || now.tv_sec > end.tv_sec ||
            (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) {
          break;
        }
        const timespec pause{.tv_sec = 0, .tv_nsec = 10000000};
        ::nanosleep(&pause, nullptr);
      }
      (void)!::write(up, &closed, sizeof closed);
    }
    ::_exit(0);
  }

  std::vector<pollfd> sockets_;  // made before fork: the child allocates nothing
  pid_t pid_ = -1;
  int fromChild_ = -1, toChild_ = -1;
  int connected_ = 0;
};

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

// Connections of another user that never speak are closed as they are
// accepted: they cannot hold the connections the server serves at once, so
// the owner's ping is answered at once, not after the header time limit.
TEST_F(OtherUser, IdleConnectionsOfAnotherUserNeitherDelayTheOwnerNorStay) {
  owner = startAs(kOwner, ownerHome, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(owner->started());
  ASSERT_TRUE(waitFor([] { return answersPingAs(kOwner, kPort); }, 30s));

  constexpr int kIdle = 500;  // more than the 256 connections served at once
  IdleConnectionsAs idle(kStranger, kPort, kIdle);
  ASSERT_EQ(idle.connected(), kIdle);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(answersPingAs(kOwner, kPort));
  // Generous: the answer takes milliseconds; held slots would make it wait
  // the whole 5 s header limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  // They were accepted before the ping, so all have been closed by now; the
  // wait only lets the closes reach the stranger's sockets.
  EXPECT_EQ(idle.closedWithin(2s), kIdle);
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

// The list of finished downloads is the owner's alone: the program keeps it
// in the owner's folder in a file only its owner can read, whatever mode an
// older copy had, and serves it to nobody else.
TEST_F(OtherUser, NeverSeesTheOwnersListOfFinishedDownloads) {
  const auto paths = core::resolvePaths(ownerHome.dataHome(), ownerHome.configHome(), "");
  ASSERT_TRUE(platform::createDirectories(paths.appDir));
  // More than it keeps, so the start writes it anew.
  ASSERT_TRUE(platform::writeFile(paths.historyFile, historyOf(1, 501), 0644));
  owner = startAs(kOwner, ownerHome, {"ORL_NOWINDOW=1"});
  ASSERT_TRUE(owner->started());
  ASSERT_TRUE(waitFor([] { return answersPingAs(kOwner, kPort); }, 30s));
  auto page = exchangeAs(kOwner, kPort, get("/"));
  ASSERT_TRUE(page);
  const std::string token = tokenFromPage(parseAnswer(*page).body);
  const auto mine = exchangeAs(kOwner, kPort, get("/api/jobs", token));
  ASSERT_TRUE(mine);
  EXPECT_NE(parseAnswer(*mine).body.find("watch?v=clip501"), std::string::npos);

  struct stat info {};
  ASSERT_TRUE(waitFor([&] {
    return ::stat(paths.historyFile.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
  })) << "the file was not written anew for its owner alone";
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_TRUE(canReadAs(kOwner, paths.historyFile));
  EXPECT_FALSE(canReadAs(kStranger, paths.historyFile));
  EXPECT_EQ(exchangeAs(kStranger, kPort, get("/api/jobs", token)), "");
}

}  // namespace
}  // namespace orl::test
