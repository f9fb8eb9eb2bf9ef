#pragma once
// A download the page asks for: which requests are refused and why, and the
// job an accepted one becomes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json_record.h"
#include "jobs/job.h"

namespace orl::jobs {

// What the page sends to start a download.
struct DownloadRequest {
  std::string url;
  std::string mode;
  std::string title;
  std::string thumb;
  std::string format;
  std::int64_t height = 0;

  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple(
        field("url", &DownloadRequest::url), field("mode", &DownloadRequest::mode),
        field("title", &DownloadRequest::title), field("thumb", &DownloadRequest::thumb),
        field("format", &DownloadRequest::format), field("height", &DownloadRequest::height));
  }
};

// The sentence of the first check the request fails, in this order: the
// link, the mode, the ranges of height, format, title and thumbnail, the
// thumbnail's address, the format selector. None when it passes them all.
std::optional<std::string_view> downloadRefusal(const DownloadRequest& request);

// The quality the job list shows: "MP3 audio", "Format <selector>",
// "<height>p" or "Best quality", the first that applies.
std::string qualityLabel(const DownloadRequest& request);

// The job an accepted request is queued as: the link and selector trimmed,
// the link standing in for a missing title.
Job requestedJob(const DownloadRequest& request);

}  // namespace orl::jobs
