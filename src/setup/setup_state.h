#pragma once
// Setup's progress record and the questions the start-up decision asks about
// the installed tools.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.h"
#include "core/paths.h"

namespace orl::setup {

// What a line of setup shows as its status.
namespace item_status {
inline constexpr std::string_view waiting = "waiting";
inline constexpr std::string_view working = "working";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
}  // namespace item_status

// One step of setup as the page shows it.
struct SetupItem {
  std::string name;
  std::string status;
  double percent = 0;
  std::string detail;

  static constexpr auto jsonFields() {
    return std::tuple(
        json::field("name", &SetupItem::name), json::field("status", &SetupItem::status),
        json::field("percent", &SetupItem::percent), json::field("detail", &SetupItem::detail));
  }
};

// What the page polls of setup: whether a run is going on, the error it
// ended with, and its lines.
struct SetupRecord {
  bool running = false;
  std::string error;
  std::vector<SetupItem> items;
};

// The current setup state behind the setup lock; each run replaces it whole.
class SetupStatus {
 public:
  SetupRecord snapshot() const;
  void replace(SetupRecord next);
  // The running field, read under the lock.
  bool setupRunning() const;
  // Makes a fresh running record with its waiting lines current,
  // unless a run is going on: then nothing changes and it answers false.
  bool beginRun();
  // Changes one line of the current record under the lock.
  void updateItem(std::size_t index, const std::function<void(SetupItem&)>& change);
  // Ends the run with an error, marking the line at index (none when
  // index is past the lines) as "error".
  void failRun(std::size_t index, std::string error);
  void endRun();
  // Waits until no run is going on, at most limit; whether none is.
  bool waitUntilEnded(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  SetupRecord current_;
};

// Whether the tools jobs need and the setup marker are on disk, so the page
// may leave the setup screen. The state the page polls asks often; the disk
// is looked at no more than once a second, and at once after refresh(),
// which setup and the update call when they change the tools.
class InstalledTools {
 public:
  explicit InstalledTools(const core::Paths& paths) : paths_(paths) {}
  bool present();
  void refresh();

 private:
  const core::Paths& paths_;
  std::mutex mutex_;
  bool checked_ = false;
  bool present_ = false;
  std::chrono::steady_clock::time_point checkedAt_;
};

// Every tool setup puts in the bin folder: yt-dlp, ffmpeg, ffprobe and deno.
std::vector<std::string> toolPaths(const core::Paths& paths);

// Every tool of toolPaths exists in the bin folder.
bool toolsPresent(const core::Paths& paths);

// yt-dlp, ffmpeg and ffprobe exist: what a job cannot run without. yt-dlp
// does without deno, at the cost of formats on some sites, so a runtime
// deleted by hand sends the next start to setup but stops nothing now.
bool jobToolsPresent(const core::Paths& paths);

// A tool, the setup marker or the installed app executable is missing.
bool needSetup(const core::Paths& paths);

}  // namespace orl::setup
