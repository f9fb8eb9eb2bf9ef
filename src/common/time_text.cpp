#include "common/time_text.h"

#include <cstdio>
#include <cstdlib>

namespace orl {

std::string rfc3339(std::chrono::system_clock::time_point when, std::chrono::seconds utcOffset) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when) + utcOffset;
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss time{secs - day};
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  const long long offset = utcOffset.count();
  if (offset == 0) return std::string(stamp) + "Z";
  const long long minutes = std::llabs(offset) / 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(stamp) + zone;
}

}  // namespace orl
