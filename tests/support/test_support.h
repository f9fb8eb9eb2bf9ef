#pragma once
// Shared test fixtures: a temporary-folder sandbox, waiting for an event
// with a time limit, and a plain HTTP/1.1 client over loopback that can
// also send raw bytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orl::test {

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Polls pred every few milliseconds (or as often as asked) until it holds
// or the limit passes.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds limit = std::chrono::seconds(20),
             std::chrono::microseconds every = std::chrono::milliseconds(10));

struct HttpAnswer {
  int status = 0;  // 0 when no answer could be read
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::optional<std::string> body;                           // sets Content-Length
};

// One request on a new connection to 127.0.0.1:port ("Connection: close").
HttpAnswer httpCall(std::uint16_t port, const HttpCall& call,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Sends bytes as they are and returns everything read until the server
// closes the connection or the limit passes.
std::string rawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Parses one HTTP/1.1 answer (Content-Length or chunked) from the start of text.
HttpAnswer parseAnswer(const std::string& text);

// The bytes of call as a request to 127.0.0.1:port that keeps the
// connection open, for HttpConnection::exchange.
std::string requestBytes(std::uint16_t port, const HttpCall& call);

// A connection kept open across several requests (keep-alive).
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  bool connected() const;
  // Sends one request and reads exactly one answer.
  HttpAnswer call(const HttpCall& call);
  // The same for a request made once beforehand (requestBytes), so that a
  // timing loop measures the server rather than the client.
  HttpAnswer exchange(const std::string& request);
  // Sends raw bytes.
  bool send(const std::string& bytes);
  // Reads exactly one answer (after send).
  HttpAnswer readAnswer();
  // True when the server has closed the connection (read returns end of stream
  // within the limit).
  bool closedByPeer(std::chrono::milliseconds limit);

 private:
  struct Impl;
  Impl* impl_;
  std::uint16_t port_;
};

// Sets environment variables for one test and puts the old values back
// when it goes. A failing set fails the test.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride();
  void set(const std::string& name, const std::string& value);
  // The user's home folder (USERPROFILE; HOME, with XDG_CONFIG_HOME under it).
  void pointHomeAt(const std::string& home);
  // The known shortcut folders: dir/profile holds the desktop (OneDrive
  // unset), dir/roaming the Start Menu (dir/data the applications folder,
  // dir/config an empty XDG configuration).
  void pointShortcutFoldersInto(const std::string& dir);
  // The fake helper copied into folder under a command's name, with folder
  // first on PATH; it logs its arguments to log and ends at once.
  void putStandInOnPath(const std::string& folder, const std::string& name, const std::string& log);

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Folder of the helper programs built for the tests: ORL_TEST_HELPERS, else
// where this build put them (empty in a build for another system).
std::string helperDir();

}  // namespace orl::test
