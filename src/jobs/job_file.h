#pragma once
// The job file: where yt-dlp writes the path of the finished file. It lives
// in the system temporary folder and is held while its job runs, so a later
// start can remove the ones a killed run left without touching those of a
// running instance (of this user or another).

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/held_file.h"

namespace orl::jobs {

// A new held file "orlinde_" + 12 random letters and digits + ".txt".
Result<platform::HeldFile> createJobFile();

// Whether a name is one createJobFile gives.
bool isJobFileName(std::string_view name);

// Removes the job files in tempFolder that no running program holds.
void removeLeftoverJobFiles(const std::string& tempFolder);

}  // namespace orl::jobs
