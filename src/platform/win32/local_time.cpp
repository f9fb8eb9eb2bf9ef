#include "platform/local_time.h"

#include <windows.h>

namespace orl::platform {

std::chrono::seconds utcOffsetAt(std::chrono::system_clock::time_point when) {
  // The moment as a FILETIME, turned into local time by the rules of the
  // zone in force then; the difference of the two is the offset.
  const auto since1601 = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()) +
                         std::chrono::seconds(11644473600LL);
  const ULONGLONG ticks = static_cast<ULONGLONG>(since1601.count()) * 10000000ULL;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utcTime{};
  SYSTEMTIME localTime{};
  FILETIME local{};
  if (!FileTimeToSystemTime(&utc, &utcTime) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
      !SystemTimeToFileTime(&localTime, &local)) {
    return std::chrono::seconds(0);
  }
  const auto asTicks = [](const FILETIME& f) {
    return static_cast<long long>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) |
                                  f.dwLowDateTime);
  };
  return std::chrono::seconds((asTicks(local) - asTicks(utc)) / 10000000LL);
}

}  // namespace orl::platform
