#include "jobs/output_lines.h"

#include <charconv>
#include <vector>

#include "common/text.h"
#include "jobs/job.h"

namespace orl::jobs {
namespace {

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto bar = line.find('|');
    fields.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return fields;
    line.remove_prefix(bar + 1);
  }
}

// A whole field as a number, or nothing ("NA", fractions, trailing text).
std::optional<double> readDouble(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::int64_t readInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::string knownOrEmpty(std::string_view text) {
  std::string value = trimSpace(text);
  if (value == "NA" || value == "Unknown" || value == "N/A") value.clear();
  return value;
}

std::optional<ProgressLine> progressLine(std::string_view line) {
  const auto fields = splitFields(line);
  if (fields.size() < 4) return std::nullopt;
  ProgressLine p;
  std::string percent = trimSpace(fields[1]);
  if (!percent.empty() && percent.back() == '%') percent.pop_back();
  p.percent = readDouble(percent).value_or(0);
  p.speed = knownOrEmpty(fields[2]);
  p.eta = knownOrEmpty(fields[3]);
  if (fields.size() > 4) p.downloadedBytes = readInteger(trimSpace(fields[4]));
  if (fields.size() > 5) p.totalBytes = readInteger(trimSpace(fields[5]));
  if (p.totalBytes < 1 && fields.size() > 6) p.totalBytes = readInteger(trimSpace(fields[6]));
  return p;
}

bool startsWithAny(std::string_view line, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

bool isRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::string> errorLineText(std::string_view line) {
  static constexpr std::string_view kMarker = "error:";
  if (!startsWithIgnoringAsciiCase(line, kMarker)) return std::nullopt;
  line.remove_prefix(kMarker.size());
  while (!line.empty() && isRegexSpace(line.front())) line.remove_prefix(1);
  return std::string(line);
}

std::string fileNameWithoutExtension(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

OutputLine classifyLine(std::string_view raw) {
  const std::string line = trimSpace(raw);
  if (line.starts_with("PROG|")) {
    if (auto progress = progressLine(line)) return *progress;
    return {};
  }
  if (startsWithAny(line, {"[Merger]", "[VideoRemuxer]"})) {
    return PostProcessingLine{std::string(stage::merging)};
  }
  if (line.starts_with("[ExtractAudio]")) return PostProcessingLine{std::string(stage::converting)};
  if (startsWithAny(line, {"[EmbedThumbnail]", "[Metadata]", "[ThumbnailsConvertor]"})) {
    return PostProcessingLine{std::string(stage::tagging)};
  }
  static constexpr std::string_view kDestination = "[download] Destination:";
  if (line.starts_with(kDestination)) {
    return DestinationLine{
        fileNameWithoutExtension(trimSpace(std::string_view(line).substr(kDestination.size())))};
  }
  if (auto error = errorLineText(line)) return ErrorLine{*error};
  return {};
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (!tooLong_) {
      if (pending_.size() + piece.size() > maxLine_) {
        tooLong_ = true;
        pending_.clear();
      } else {
        pending_.append(piece);
      }
    }
    if (feed == std::string_view::npos) return;
    if (!tooLong_) onLine_(pending_);
    pending_.clear();
    tooLong_ = false;
    bytes.remove_prefix(feed + 1);
  }
}

void LineSplitter::finish() {
  if (!tooLong_ && !pending_.empty()) onLine_(pending_);
  pending_.clear();
  tooLong_ = false;
}

}  // namespace orl::jobs
