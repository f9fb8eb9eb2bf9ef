#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for tests that run the real
// yt-dlp and FFmpeg against media made on the spot. Serves one folder with
// GET and HEAD, single byte ranges, and content types by extension; paths
// can be slowed down, throttled or made to fail, so a download can be
// caught half way or refused.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orl::test {

class MediaServer {
 public:
  // Listens on an ephemeral loopback port at once; root is the folder served.
  explicit MediaServer(std::string root);
  // Stops accepting, ends open connections (throttled answers included) and
  // joins every thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by path (which has no leading slash).
  std::string url(const std::string& path = "") const;

  // Paths below are request paths without the leading slash and without a
  // query ("hls/v240_000.ts"); an empty path stands for every file.

  // Waits this long before answering a request for path.
  void setDelay(const std::string& path, std::chrono::milliseconds delay);
  // Sends the body of path at about this many bytes per second (0: unlimited).
  void setThrottle(const std::string& path, std::size_t bytesPerSecond);
  // Answers every request for path with this status and a short text body.
  void setFailure(const std::string& path, int status = 500);

  // Requests seen for path (any method, any answer) and body bytes sent for it.
  int requestCount(const std::string& path) const;
  std::uint64_t bytesSent(const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace orl::test
