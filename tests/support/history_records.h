#pragma once
// Lists of finished downloads as earlier runs leave them, for the tests and
// benchmarks that start the program on one.

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/job.h"

namespace orl::test {

// A job of an earlier run that ended with status, its link and title
// numbered by id; a finished one names its saved file.
jobs::Job earlierJob(std::int64_t id, std::string_view status = jobs::status::done);

// The lines of the jobs with ids first to last (alternately done and failed).
std::string historyOf(std::int64_t first, std::int64_t last);

}  // namespace orl::test
