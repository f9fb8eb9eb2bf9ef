/*
 * Finds local time's offset from UTC at a given moment, daylight saving included, or zero if the
 * conversion fails.
 */
#include "platform/local_time.h"

#include <ctime>

namespace orl::platform {

std::chrono::seconds utcOffsetAt(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace orl::platform
