#include "core/preferences.h"

#include <nlohmann/json.hpp>

#include "common/time_text.h"
#include "core/managed_path.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::core {

namespace {

constexpr std::size_t kPreferencesFileLimit = 64 * 1024;
constexpr const char* kKeepTestedYtdlp = "keepTestedYtdlp";
constexpr const char* kKeepHistory = "keepHistory";
constexpr const char* kYtdlpCheckedAt = "ytdlpCheckedAt";

// Seconds since 1970 as the file keeps them; nothing for anything else.
std::optional<Preferences::TimePoint> timeFrom(const nlohmann::json& value) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return std::nullopt;
  return Preferences::TimePoint(std::chrono::seconds(value.get<std::int64_t>()));
}

}  // namespace

void Preferences::load() {
  Values loaded;
  const auto text = platform::readFile(paths_.preferencesFile, kPreferencesFileLimit);
  const auto record =
      text ? nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false) : nlohmann::json();
  if (record.is_object()) {
    if (const auto keep = record.find(kKeepTestedYtdlp); keep != record.end() && keep->is_boolean())
      loaded.keepTestedYtdlp = keep->get<bool>();
    if (const auto keep = record.find(kKeepHistory); keep != record.end() && keep->is_boolean())
      loaded.keepHistory = keep->get<bool>();
    if (const auto checked = record.find(kYtdlpCheckedAt); checked != record.end())
      loaded.ytdlpCheckedAt = timeFrom(*checked);
  }
  std::lock_guard lock(mutex_);
  values_ = loaded;
}

bool Preferences::keepTestedYtdlp() const {
  std::lock_guard lock(mutex_);
  return values_.keepTestedYtdlp;
}

Result<void> Preferences::setKeepTestedYtdlp(bool keep) {
  return change([keep](Values& values) { values.keepTestedYtdlp = keep; });
}

bool Preferences::keepHistory() const {
  std::lock_guard lock(mutex_);
  return values_.keepHistory;
}

Result<void> Preferences::setKeepHistory(bool keep) {
  return change([keep](Values& values) { values.keepHistory = keep; });
}

std::optional<Preferences::TimePoint> Preferences::ytdlpCheckedAt() const {
  std::lock_guard lock(mutex_);
  return values_.ytdlpCheckedAt;
}

Result<void> Preferences::setYtdlpCheckedAt(TimePoint when) {
  return change([when](Values& values) { values.ytdlpCheckedAt = when; });
}

Result<void> Preferences::change(const std::function<void(Values&)>& edit) {
  std::lock_guard lock(mutex_);
  Values next = values_;
  edit(next);
  if (auto inside = validateManagedPath(paths_.appDir, paths_.preferencesFile); !inside) {
    return inside;
  }
  nlohmann::ordered_json record{{kKeepTestedYtdlp, next.keepTestedYtdlp},
                                {kKeepHistory, next.keepHistory}};
  if (next.ytdlpCheckedAt) {
    record[kYtdlpCheckedAt] =
        std::chrono::duration_cast<std::chrono::seconds>(next.ytdlpCheckedAt->time_since_epoch())
            .count();
  }
  if (auto made = platform::createDirectories(paths_.appDir, 0755); !made) return made;
  if (auto written = platform::writeFileReplacing(paths_.preferencesFile, record.dump(), 0600);
      !written) {
    return written;
  }
  values_ = next;
  return {};
}

}  // namespace orl::core
