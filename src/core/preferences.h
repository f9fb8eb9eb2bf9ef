#pragma once
// The choices a user makes in About (which yt-dlp release to keep, whether
// to keep a list of finished downloads), and when the program last looked
// for a newer yt-dlp, remembered between runs in settings.json. A file that is
// missing, unreadable or not what this program writes counts as the
// defaults; every change replaces the file whole.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "core/paths.h"

namespace orl::core {

class Preferences {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit Preferences(const Paths& paths) : paths_(paths) {}

  // Reads settings.json; called once at start.
  void load();

  // Whether the yt-dlp update installs only the release this build was
  // tested with, as it did before it could verify newer ones. Off unless
  // the user turns it on.
  bool keepTestedYtdlp() const;
  Result<void> setKeepTestedYtdlp(bool keep);

  // Whether finished downloads are kept in a list between runs. On unless
  // the user turns it off.
  bool keepHistory() const;
  Result<void> setKeepHistory(bool keep);

  // When the start-up check last got an answer about the newest yt-dlp.
  std::optional<TimePoint> ytdlpCheckedAt() const;
  Result<void> setYtdlpCheckedAt(TimePoint when);

 private:
  struct Values {
    bool keepTestedYtdlp = false;
    bool keepHistory = true;
    std::optional<TimePoint> ytdlpCheckedAt;
  };
  // Applies edit to a copy of the values, writes the copy as the file's
  // whole new content, then keeps it; on a failed write nothing changes.
  Result<void> change(const std::function<void(Values&)>& edit);

  const Paths& paths_;
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace orl::core
