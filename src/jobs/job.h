#pragma once
// One download the user asked for, as the page sees it and as the runner
// keeps it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json_record.h"

namespace orl::platform {
class Process;
}

namespace orl::jobs {

namespace status {
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view processing = "processing";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view canceled = "canceled";
}  // namespace status

namespace stage {
inline constexpr std::string_view starting = "Starting...";
inline constexpr std::string_view downloading = "Downloading";
inline constexpr std::string_view merging = "Merging video and audio...";
inline constexpr std::string_view converting = "Converting to MP3...";
inline constexpr std::string_view tagging = "Adding cover art and tags...";
inline constexpr std::string_view finished = "Finished";
inline constexpr std::string_view canceled = "Canceled";
}  // namespace stage

struct Job {
  std::int64_t id = 0;
  std::string url;
  std::string mode;  // "video" or "mp3"
  std::string title;
  std::string thumb;
  std::string quality;
  std::string status;
  double percent = 0;
  std::int64_t downloadedBytes = 0;
  std::int64_t totalBytes = 0;
  std::string speed;
  std::string eta;
  std::string stage;
  std::string error;
  std::string file;

  // Kept from the page: the height limit (0 for none) and the user's own
  // format selector.
  int height = 0;
  std::string format;
  // The running yt-dlp, empty before it has been started and after its run.
  // Shared, so a cancel can end it while the runner waits for it.
  std::shared_ptr<platform::Process> process;
  bool canceled = false;
  // Seconds since 1970 (UTC) when the job was queued or last retried, and
  // when it ended; 0 until then. The size of the saved file, once known.
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::int64_t fileBytes = 0;

  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple(
        field("id", &Job::id), field("url", &Job::url), field("mode", &Job::mode),
        field("title", &Job::title), field("thumb", &Job::thumb), field("quality", &Job::quality),
        field("status", &Job::status), field("percent", &Job::percent),
        field("downloadedBytes", &Job::downloadedBytes), field("totalBytes", &Job::totalBytes),
        field("speed", &Job::speed), field("eta", &Job::eta), field("stage", &Job::stage),
        field("error", &Job::error), field("file", &Job::file));
  }
};

// Queued, downloading or processing.
inline bool isActive(std::string_view s) {
  return s == status::queued || s == status::downloading || s == status::processing;
}

}  // namespace orl::jobs
