/*
 * Turns byte counts, speeds, a folder name and a moment into finished strings, with humanBytes
 * formatting the sizes and the speed in transferDetail.
 */
#include "setup/setup_text.h"

#include <cstdio>

#include "common/time_text.h"

namespace orl::setup {

std::string humanBytes(std::int64_t n) {
  if (n < 0) return "Unknown size";
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  int u = 0;
  // The unit is chosen before rounding: 1536 gives "1.50 KB", but 1048575 stops at 1023.999 and
  // prints "1024.00 KB". The bound on u keeps it inside kUnits.
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char text[64];
  if (u == 0) {
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(n), kUnits[0]);
  } else {
    std::snprintf(text, sizeof text, "%.2f %s", v, kUnits[u]);
  }
  return text;
}

std::string transferDetail(std::int64_t done, std::int64_t total, double speed) {
  std::string text = humanBytes(done) + " / " + (total >= 1 ? humanBytes(total) : "size unknown");
  // Far beyond any real speed; keeps the conversion to an integer defined.
  if (speed > 0 && speed < 9.0e18) {
    // The fraction is cut off, so a speed of 0.5 reads "0 B/s".
    text += "  -  " + humanBytes(static_cast<std::int64_t>(speed)) + "/s";
  }
  return text;
}

std::string toolsNotPutBackText(const std::string& backupFolder) {
  return "The previous tools could not be put back. Copies of them are kept in " + backupFolder +
         ". Press Retry to try again.";
}

std::string setupMarkerText(std::chrono::system_clock::time_point when,
                            std::chrono::seconds utcOffset) {
  return "v=1.0\r\n" + rfc3339(when, utcOffset);
}

}  // namespace orl::setup
