#pragma once
// The link preview: yt-dlp run once in metadata-only mode, and its JSON
// answer turned into what the page shows before a download is queued.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json_record.h"
#include "common/result.h"
#include "core/latch.h"
#include "core/paths.h"
#include "tools/tool_lock.h"

namespace orl::jobs {

struct VideoInfo {
  std::string title;
  std::string uploader;  // the uploader, else the channel
  std::string duration;  // "m:ss", minutes not limited to 59
  std::string thumb;
  std::optional<std::vector<int>> heights;  // distinct, largest first; null when none

  static constexpr auto jsonFields() {
    return std::tuple(
        json::field("title", &VideoInfo::title), json::field("uploader", &VideoInfo::uploader),
        json::field("duration", &VideoInfo::duration), json::field("thumb", &VideoInfo::thumb),
        json::field("heights", &VideoInfo::heights));
  }
};

// The preview from yt-dlp's "--dump-single-json" document. Only the members
// the preview needs are read; a missing or null one reads as empty or zero.
// Fails with "could not read video information" when the text is not one
// JSON document or one of those members has the wrong type.
Result<VideoInfo> readVideoInfo(std::string_view document);

// How long a probe waits for the tools to be ready, and how long yt-dlp may run.
struct ProbeTimings {
  std::chrono::milliseconds toolsReadyWait = std::chrono::seconds(40);
  std::chrono::milliseconds runLimit = std::chrono::seconds(75);
};

// Probes a (trimmed) link: waits for the tools-ready latch up to its limit
// and goes on either way, holds the tool lock shared for the whole probe,
// and runs yt-dlp from the bin folder under the run limit. The error's text
// is the sentence for the user.
Result<VideoInfo> fetchInfo(const core::Latch& toolsReady, const core::Paths& paths,
                            tools::ToolLock& toolLock, const std::string& link,
                            const ProbeTimings& timings = {});

}  // namespace orl::jobs
