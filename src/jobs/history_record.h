#pragma once
// One finished download as a line of the history file: a JSON object with
// everything the list shows, what Retry needs, the saved file's size and
// when the job started and ended. Reading a line checks every value as
// strictly as a download request is checked, so whatever the file holds,
// a record that comes back is one the program could have made.

#include <optional>
#include <string>
#include <string_view>

#include "jobs/job.h"

namespace orl::jobs {

// The longest line a record may take; longer lines are not read.
inline constexpr std::size_t kHistoryLineLimit = 64 * 1024;

// The record of a job that ended, as one line with its closing line feed.
std::string historyLine(const Job& ended);

// The job a line records, when the line is a whole record of an ended job
// with values in range; nothing for a torn, damaged or foreign line.
std::optional<Job> jobFromHistoryLine(std::string_view line);

// The first line of a rewritten file: the id the next job takes, so ids
// stay unique after the records that held the highest ones were removed.
std::string historyHeaderLine(std::int64_t nextId);
// The next id a header line names; nothing for any other line.
std::optional<std::int64_t> nextIdFromHeaderLine(std::string_view line);

// The id at the start of a line this program wrote, read without parsing
// the rest; nothing when the line does not start that way.
std::optional<std::int64_t> leadingHistoryId(std::string_view line);

}  // namespace orl::jobs
