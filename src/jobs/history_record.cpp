#include "jobs/history_record.h"

#include <charconv>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/json_record.h"
#include "common/json_text.h"
#include "jobs/link_check.h"

namespace orl::jobs {
namespace {

// A job as the file stores it: the fields the page sees but the passing
// speed and time left, what Retry needs, the file's size and the times,
// "id" first so the id can be read at a glance.
struct StoredJob : Job {
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple(
        field("id", &Job::id), field("url", &Job::url), field("mode", &Job::mode),
        field("title", &Job::title), field("thumb", &Job::thumb), field("quality", &Job::quality),
        field("height", &Job::height), field("format", &Job::format), field("status", &Job::status),
        field("stage", &Job::stage), field("percent", &Job::percent),
        field("downloadedBytes", &Job::downloadedBytes), field("totalBytes", &Job::totalBytes),
        field("error", &Job::error), field("file", &Job::file), field("fileBytes", &Job::fileBytes),
        field("startedAt", &Job::startedAt), field("endedAt", &Job::endedAt));
  }
};

constexpr std::string_view kIdPrefix = R"({"id":)";
constexpr std::string_view kNextIdPrefix = R"({"nextId":)";
constexpr std::int64_t kHighestId = std::numeric_limits<std::int32_t>::max();

// The whole number that follows prefix at the start of line, up to the
// first comma or closing brace.
std::optional<std::int64_t> numberAfter(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const char* first = line.data() + prefix.size();
  const char* last = line.data() + line.size();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first || end == last || (*end != ',' && *end != '}')) {
    return std::nullopt;
  }
  return value;
}

bool isEndedStatus(std::string_view s) {
  return s == status::done || s == status::error || s == status::canceled;
}

bool withinLimit(const std::string& text, std::size_t limit) { return text.size() <= limit; }

// Whether a path is absolute on either system the file may come from.
bool looksAbsolute(std::string_view path) {
  if (path.starts_with('/') || path.starts_with("\\\\")) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// Every value as a download request and a finished run can make it.
bool plausible(const Job& r) {
  return r.id >= 1 && r.id <= kHighestId && validURL(r.url) &&
         (r.mode == "video" || r.mode == "mp3") && withinLimit(r.title, 8192) &&
         (r.thumb.empty() || validURL(r.thumb)) && withinLimit(r.quality, 128) && r.height >= 0 &&
         r.height <= 4320 && (r.format.empty() || validFormatSelector(r.format)) &&
         isEndedStatus(r.status) && withinLimit(r.stage, 64) && r.percent >= 0 &&
         r.percent <= 100 && r.downloadedBytes >= 0 && r.totalBytes >= 0 &&
         withinLimit(r.error, 16384) && withinLimit(r.file, 32768) &&
         r.file.find('\0') == std::string::npos && (r.file.empty() || looksAbsolute(r.file)) &&
         r.fileBytes >= 0 && r.startedAt >= 0 && r.endedAt >= 0;
}

// Drops the members this version does not know, so a record written by a
// later version that adds one still reads.
void keepKnownMembers(nlohmann::ordered_json& object) {
  std::apply(
      [&](const auto&... f) {
        for (auto it = object.begin(); it != object.end();) {
          const bool known = ((it.key() == f.name) || ...);
          it = known ? std::next(it) : object.erase(it);
        }
      },
      StoredJob::jsonFields());
}

}  // namespace

std::string historyLine(const Job& ended) {
  StoredJob stored{ended};
  stored.process.reset();
  std::string line;
  line.reserve(512);
  json::appendRecord(line, stored);
  line.push_back('\n');
  return line;
}

std::optional<Job> jobFromHistoryLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || line.size() > kHistoryLineLimit) return std::nullopt;
  // Invalid UTF-8 and anything but one whole object fail here.
  auto value = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  keepKnownMembers(value);
  StoredJob stored;
  if (!value.contains("id") || !value.contains("url") || !value.contains("mode") ||
      !value.contains("status") || !json::fromJSON(value, stored) || !plausible(stored)) {
    return std::nullopt;
  }
  Job j = std::move(static_cast<Job&>(stored));
  if (j.title.empty()) j.title = j.url;
  return j;
}

std::string historyHeaderLine(std::int64_t nextId) {
  std::string line(kNextIdPrefix);
  json::appendNumber(line, nextId);
  line.append("}\n");
  return line;
}

std::optional<std::int64_t> nextIdFromHeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.ends_with('}')) return std::nullopt;
  const auto next = numberAfter(line, kNextIdPrefix);
  if (!next || *next < 1 || *next > kHighestId + 1) return std::nullopt;
  return next;
}

std::optional<std::int64_t> leadingHistoryId(std::string_view line) {
  const auto id = numberAfter(line, kIdPrefix);
  if (!id || *id < 1 || *id > kHighestId) return std::nullopt;
  return id;
}

}  // namespace orl::jobs
