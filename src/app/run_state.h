#pragma once
// Everything that exists once per process: the capability token, the paths,
// the server address, the rendered page and the run-state flags.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace orl::app {

// A one-shot latch: opened at most once, waiting on an open latch returns at once.
class Latch {
 public:
  void open();
  bool isOpen() const;
  // True when the latch opened within the limit.
  bool waitFor(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

// The last moment the page showed it is alive; read by the idle rule.
class ActivityClock {
 public:
  ActivityClock() : last_(std::chrono::steady_clock::now()) {}
  void touch();
  std::chrono::steady_clock::duration sinceLast() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

struct Paths {
  std::string localAppData;
  std::string appDir;
  std::string binDir;
  std::string ytdlp;  // the three tools in the bin folder
  std::string ffmpeg;
  std::string ffprobe;
  std::string installedExe;
  std::string iconFile;  // replaced only by the setup run
  std::string setupMarker;
  std::string agreementFile;
  std::string outdirFile;
  std::string legacyOutdirFile;
};

struct RunState {
  std::string token;
  Paths paths;
  std::uint16_t port = 0;
  std::string serverHost;    // "127.0.0.1:<port>"
  std::string serverOrigin;  // "http://127.0.0.1:<port>"
  std::string renderedPage;

  std::atomic<bool> agreementAccepted{false};
  std::atomic<bool> uninstalling{false};
  std::atomic<bool> updating{false};
  ActivityClock activity;
  Latch toolsReady;
  // Process id of the browser window, 0 when none was started.
  std::atomic<std::int64_t> windowPid{0};

  void setAddress(std::uint16_t boundPort);
};

}  // namespace orl::app
