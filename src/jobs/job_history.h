#pragma once
// The list of finished downloads kept between runs: history.jsonl in the
// application folder, readable by its owner only, one record per line.
//
// A job's end is added as one line and synced before anything else is
// written, so a crash or a full disk can cost at most the line being
// written; a line that does not read back (torn, damaged, not UTF-8) is
// skipped and counted, never a reason to drop the others. Removing
// records, and trimming the file at start, write a whole new file that
// then takes the old one's place in one step.
//
// The job list notes its changes here while it holds its own mutex, so
// they are written in the order the list saw them, and writes them once
// that mutex is released: the disk never holds up a poll of the list.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/paths.h"
#include "jobs/job.h"
#include "platform/open_file.h"

namespace orl::jobs {

// How many finished jobs come back at start.
inline constexpr std::size_t kKeptFinishedJobs = 500;

// What the file held at start.
struct HistoryContents {
  // The most recently ended jobs, at most the kept number, in id order.
  std::vector<Job> jobs;
  // Above every id the file has seen.
  std::int64_t nextId = 1;
  // Lines that were read but held no record.
  std::size_t unreadable = 0;
  // Whether the file holds more than it keeps, so it is written anew.
  bool needsTrimming = false;
};

class JobHistory {
 public:
  explicit JobHistory(const core::Paths& paths, std::size_t kept = kKeptFinishedJobs);
  JobHistory(const JobHistory&) = delete;
  JobHistory& operator=(const JobHistory&) = delete;

  // Reads the file and starts keeping; called once at start, before any
  // job is queued. A missing or unreadable file holds nothing.
  HistoryContents load();

  // Noted while the job list's mutex is held; written by writeNoted.
  // Whether endings are recorded at all.
  bool keeping() const;
  void noteEnded(const Job& ended);
  void noteRemoved(std::vector<std::int64_t> ids);
  // Keeping starts, with exactly these jobs in the file.
  void noteStarted(std::vector<Job> finished);
  // While keeping, the file becomes exactly these jobs.
  void noteReplaced(std::vector<Job> finished);
  // Keeping stops and the file goes.
  void noteStopped();

  // Whether anything is noted and not yet written.
  bool hasNoted() const;
  // Writes what was noted, in order; the first failure, after the rest
  // was still tried.
  Result<void> writeNoted();

  // Lines skipped as unreadable when the file was read at start.
  std::size_t unreadable() const;

 private:
  struct Change {
    enum class Kind { ended, removed, replaced, stopped } kind;
    std::vector<Job> jobs;
    std::vector<std::int64_t> ids;
  };
  struct FileLines;

  void note(Change change);
  Result<void> append(std::vector<Job> ended);
  Result<void> remove(const std::vector<std::int64_t>& ids);
  Result<void> replace(const std::vector<Job>& finished);
  Result<void> erase();
  // The file's lines, from its end back as far as a read reaches.
  Result<FileLines> readLines() const;
  Result<void> openForAppending();
  Result<void> writeWhole(const std::string& text);

  const core::Paths& paths_;
  const std::size_t kept_;

  // Guards the noted changes and whether endings are recorded.
  mutable std::mutex notedMutex_;
  std::vector<Change> noted_;
  bool keeping_ = false;

  // Guards the file and what is known about it; one writer at a time.
  mutable std::mutex fileMutex_;
  std::optional<platform::OpenFile> file_;
  std::uint64_t writtenSize_ = 0;  // where the last whole record ends
  bool startOnNewLine_ = false;    // the file ends inside a line
  std::int64_t highestId_ = 0;
  std::size_t unreadable_ = 0;
};

}  // namespace orl::jobs
