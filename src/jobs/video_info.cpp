#include "jobs/video_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "jobs/output_lines.h"
#include "tools/child_environment.h"
#include "tools/tool_run.h"
#include "tools/user_sentence.h"

namespace orl::jobs {
namespace {

constexpr std::size_t kOutputMax = 33554432;  // 32 MiB of JSON
constexpr std::size_t kErrorMax = 1048576;    // 1 MiB of error text
constexpr const char* kUnreadable = "could not read video information";

using Json = nlohmann::json;

// The members of yt-dlp's document that the preview uses.
struct VideoDocument {
  std::string title;
  std::string uploader;
  std::string channel;
  std::string durationString;
  double duration = 0;
  std::string thumbnail;
  std::vector<int> heights;  // video heights in the order of the formats
};

// A member that is absent or null keeps its empty value; a present one
// must have the expected type.
bool readText(const Json& object, const char* name, std::string& out) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readNumber(const Json& object, const char* name, std::optional<double>& out) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return false;  // beyond what a double holds
  out = value;
  return true;
}

// A format counts as video when it has a positive height and its codec is
// not "none" (audio only).
bool readFormat(const Json& format, std::vector<int>& heights) {
  if (format.is_null()) return true;
  if (!format.is_object()) return false;
  std::optional<double> height;
  std::string vcodec;
  if (!readNumber(format, "height", height) || !readText(format, "vcodec", vcodec)) return false;
  // No picture is that tall; such a value is left out rather than wrapped.
  if (height && *height > 0 && vcodec != "none" && *height < std::numeric_limits<int>::max()) {
    heights.push_back(static_cast<int>(*height));
  }
  return true;
}

std::optional<VideoDocument> decodeDocument(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  VideoDocument doc;
  if (value.is_null()) return doc;  // the document null holds no members
  if (!value.is_object()) return std::nullopt;
  std::optional<double> duration;
  if (!readText(value, "title", doc.title) || !readText(value, "uploader", doc.uploader) ||
      !readText(value, "channel", doc.channel) ||
      !readText(value, "duration_string", doc.durationString) ||
      !readNumber(value, "duration", duration) || !readText(value, "thumbnail", doc.thumbnail)) {
    return std::nullopt;
  }
  doc.duration = duration.value_or(0);
  const auto formats = value.find("formats");
  if (formats != value.end() && !formats->is_null()) {
    if (!formats->is_array()) return std::nullopt;
    for (const Json& format : *formats) {
      if (!readFormat(format, doc.heights)) return std::nullopt;
    }
  }
  return doc;
}

// Whole minutes (not limited to 59), a colon and two-digit seconds, from the
// whole seconds; there is no hour field.
std::string durationText(const VideoDocument& doc) {
  if (!doc.durationString.empty()) return doc.durationString;
  if (!(doc.duration > 0)) return "";
  const double seconds = std::floor(doc.duration);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f:%02d", std::floor(seconds / 60),
                static_cast<int>(std::fmod(seconds, 60)));
  return text;
}

// What failed, in yt-dlp's words: the last ERROR line's text, else all it
// wrote to standard error.
std::string failureText(const tools::ToolRun& run) {
  if (run.timedOut) return "timed out";
  std::optional<std::string> lastError;
  const std::string& errors = run.error.text();
  LineSplitter lines([&](std::string_view line) {
    if (auto text = errorLineText(trimSpace(line))) lastError = std::move(*text);
  });
  lines.feed(errors);
  lines.finish();
  if (lastError && !lastError->empty()) return *lastError;
  return errors;
}

}  // namespace

Result<VideoInfo> readVideoInfo(std::string_view document) {
  const auto doc = decodeDocument(document);
  if (!doc) return fail(kUnreadable);
  VideoInfo info{.title = doc->title,
                 .uploader = doc->uploader.empty() ? doc->channel : doc->uploader,
                 .duration = durationText(*doc),
                 .thumb = doc->thumbnail};
  std::vector<int> heights = doc->heights;
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  if (!heights.empty()) info.heights = std::move(heights);
  return info;
}

Result<VideoInfo> fetchInfo(const core::Latch& toolsReady, const core::Paths& paths,
                            tools::ToolLock& toolLock, const std::string& link,
                            const ProbeTimings& timings) {
  // A start-up refresh of yt-dlp may still be running; probe anyway once
  // the wait is over.
  (void)toolsReady.waitFor(timings.toolsReadyWait);
  std::shared_lock held(toolLock);
  const tools::ToolRun run =
      tools::runTool(paths.ytdlp,
                     {"--ignore-config", "--no-playlist", "--dump-single-json", "--no-warnings",
                      "--skip-download", "--", link},
                     tools::childEnv(paths), kOutputMax, kErrorMax, timings.runLimit);
  if (!run.started || run.timedOut || run.exitCode != 0)
    return fail(tools::userSentence(failureText(run)));
  if (run.output.overflow()) return fail("video metadata exceeds the allowed size");
  return readVideoInfo(run.output.text());
}

}  // namespace orl::jobs
