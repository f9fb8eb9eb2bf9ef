#pragma once
// Putting a finished download into the output folder without ever
// replacing a file that is already there.

#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::jobs {

// The name for the n-th try (from 1): "Song.mp3", then "Song (2).mp3",
// "Song (3).mp3"; a name without extension gets the number at its end.
std::string numberedName(std::string_view fileName, int n);

// Moves the file into folder under its own name, or under the first
// numbered name that is free. The path it got.
Result<std::string> moveIntoFolder(const std::string& file, const std::string& folder);

}  // namespace orl::jobs
