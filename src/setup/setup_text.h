#pragma once
// The texts setup shows and writes: sizes and transfer lines for the page,
// the sentence for previous tools kept aside, and the setup marker's content.

#include <chrono>
#include <cstdint>
#include <string>

namespace orl::setup {

// "0 B", "1023 B", "1.00 KB" ... "1024.00 TB"; "Unknown size" below zero.
std::string humanBytes(std::int64_t n);

// "12.00 MB / 85.00 MB  -  2.86 MB/s"; the total reads "size unknown"
// below 1 and the speed is left out when it is not above 0.
std::string transferDetail(std::int64_t done, std::int64_t total, double speed);

// "The previous tools could not be put back. Copies of them are kept in
// <folder>. Press Retry to try again."
std::string toolsNotPutBackText(const std::string& backupFolder);

// "v=1.0" CR LF and the moment as local RFC 3339 time with whole seconds
// and the zone offset ("Z" when it is zero).
std::string setupMarkerText(std::chrono::system_clock::time_point when,
                            std::chrono::seconds utcOffset);

}  // namespace orl::setup
