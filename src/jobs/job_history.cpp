#include "jobs/job_history.h"

#include <algorithm>
#include <unordered_set>

#include "core/managed_path.h"
#include "jobs/history_record.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::jobs {
namespace {

// How much of the file's end is read. A file this large holds tens of
// thousands of records, far more than come back.
constexpr std::uint64_t kReadLimit = 16 * 1024 * 1024;

// The sizes of the saved files, read once their jobs have ended.
void addFileSizes(std::vector<Job>& jobs) {
  for (Job& j : jobs) {
    if (j.file.empty() || j.fileBytes != 0) continue;
    const auto info = platform::statNoFollow(j.file);
    if (info && info->exists && !info->isDirectory) {
      j.fileBytes = static_cast<std::int64_t>(info->size);
    }
  }
}

// What a rewrite leaves beside the file when it is cut short.
bool isLeftoverRewrite(const std::string& name, const std::string& fileName) {
  return name.starts_with(".orl-" + fileName + "-");
}

}  // namespace

struct JobHistory::FileLines {
  std::string text;
  // Each line's start and length in text, without its line feed.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::optional<std::int64_t> nextId;  // from the header line

  std::string_view line(std::size_t i) const {
    return std::string_view(text).substr(spans[i].first, spans[i].second);
  }
};

JobHistory::JobHistory(const core::Paths& paths, std::size_t kept) : paths_(paths), kept_(kept) {}

Result<JobHistory::FileLines> JobHistory::readLines() const {
  FileLines out;
  const auto info = platform::statNoFollow(paths_.historyFile);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return out;
  if (info->isDirectory || info->isSymlink)
    return fail(paths_.historyFile + " is not a plain file");
  auto file = platform::OpenFile::openForReading(paths_.historyFile);
  if (!file) return std::unexpected(file.error());
  const auto size = file->size();
  if (!size) return std::unexpected(size.error());
  const std::uint64_t from = *size > kReadLimit ? *size - kReadLimit : 0;
  out.text.resize(static_cast<std::size_t>(*size - from));
  const auto got = file->readAt(from, out.text);
  if (!got) return std::unexpected(got.error());
  out.text.resize(*got);

  std::size_t start = 0;
  if (from > 0) {
    // The read began inside a line; the header is the file's first line.
    char head[64] = {};
    const auto headRead = file->readAt(0, head);
    if (headRead) {
      const std::string_view first(head, *headRead);
      out.nextId = nextIdFromHeaderLine(first.substr(0, first.find('\n')));
    }
    const std::size_t firstBreak = out.text.find('\n');
    start = firstBreak == std::string::npos ? out.text.size() : firstBreak + 1;
  }
  while (start < out.text.size()) {
    std::size_t end = out.text.find('\n', start);
    if (end == std::string::npos) end = out.text.size();
    std::size_t length = end - start;
    if (length > 0 && out.text[start + length - 1] == '\r') --length;
    if (length > 0) out.spans.emplace_back(start, length);
    start = end + 1;
  }
  if (from == 0 && !out.spans.empty()) {
    if (const auto next = nextIdFromHeaderLine(out.line(0))) {
      out.nextId = next;
      out.spans.erase(out.spans.begin());
    }
  }
  return out;
}

HistoryContents JobHistory::load() {
  std::lock_guard lock(fileMutex_);
  {
    std::lock_guard notedLock(notedMutex_);
    keeping_ = true;
  }
  // A rewrite a crash cut short leaves its new file beside the old one.
  const std::string fileName = pathnames::baseName(paths_.historyFile);
  if (auto entries = platform::readFolder(paths_.appDir)) {
    for (const auto& entry : *entries) {
      if (!entry.isDirectory && !entry.isLink && isLeftoverRewrite(entry.name, fileName)) {
        (void)platform::removeFile(pathnames::join(paths_.appDir, entry.name));
      }
    }
  }

  HistoryContents out;
  const auto lines = readLines();
  if (!lines) return out;
  std::int64_t highest = lines->nextId ? *lines->nextId - 1 : 0;
  for (std::size_t i = 0; i < lines->spans.size(); ++i) {
    if (const auto id = leadingHistoryId(lines->line(i))) highest = std::max(highest, *id);
  }
  // The newest record of each job, from the end back, up to the kept number.
  std::unordered_set<std::int64_t> seen;
  for (std::size_t i = lines->spans.size(); i-- > 0 && out.jobs.size() < kept_;) {
    auto j = jobFromHistoryLine(lines->line(i));
    if (!j) {
      ++out.unreadable;
      continue;
    }
    highest = std::max(highest, j->id);
    if (seen.insert(j->id).second) out.jobs.push_back(std::move(*j));
  }
  std::ranges::sort(out.jobs, {}, &Job::id);
  out.nextId = highest + 1;
  out.needsTrimming = lines->spans.size() > kept_;
  highestId_ = highest;
  unreadable_ = out.unreadable;
  return out;
}

bool JobHistory::keeping() const {
  std::lock_guard lock(notedMutex_);
  return keeping_;
}

void JobHistory::note(Change change) {
  std::lock_guard lock(notedMutex_);
  noted_.push_back(std::move(change));
}

void JobHistory::noteEnded(const Job& ended) {
  if (!keeping()) return;
  Job copy = ended;
  copy.process.reset();
  note({Change::Kind::ended, {std::move(copy)}, {}});
}

void JobHistory::noteRemoved(std::vector<std::int64_t> ids) {
  if (!keeping() || ids.empty()) return;
  note({Change::Kind::removed, {}, std::move(ids)});
}

void JobHistory::noteStarted(std::vector<Job> finished) {
  for (Job& j : finished) j.process.reset();
  std::lock_guard lock(notedMutex_);
  keeping_ = true;
  noted_.push_back({Change::Kind::replaced, std::move(finished), {}});
}

void JobHistory::noteReplaced(std::vector<Job> finished) {
  if (!keeping()) return;
  for (Job& j : finished) j.process.reset();
  note({Change::Kind::replaced, std::move(finished), {}});
}

void JobHistory::noteStopped() {
  std::lock_guard lock(notedMutex_);
  keeping_ = false;
  noted_.push_back({Change::Kind::stopped, {}, {}});
}

bool JobHistory::hasNoted() const {
  std::lock_guard lock(notedMutex_);
  return !noted_.empty();
}

Result<void> JobHistory::writeNoted() {
  std::lock_guard lock(fileMutex_);
  std::vector<Change> changes;
  {
    std::lock_guard notedLock(notedMutex_);
    changes.swap(noted_);
  }
  Result<void> first;
  auto keepFirstFailure = [&first](Result<void> outcome) {
    if (!outcome && first) first = std::move(outcome);
  };
  for (std::size_t i = 0; i < changes.size();) {
    Change& change = changes[i];
    switch (change.kind) {
      case Change::Kind::ended: {
        // Endings noted one after the other go to the disk together.
        std::vector<Job> ended;
        for (; i < changes.size() && changes[i].kind == Change::Kind::ended; ++i) {
          ended.push_back(std::move(changes[i].jobs.front()));
        }
        keepFirstFailure(append(std::move(ended)));
        continue;
      }
      case Change::Kind::removed: keepFirstFailure(remove(change.ids)); break;
      case Change::Kind::replaced: keepFirstFailure(replace(change.jobs)); break;
      case Change::Kind::stopped: keepFirstFailure(erase()); break;
    }
    ++i;
  }
  return first;
}

std::size_t JobHistory::unreadable() const {
  std::lock_guard lock(fileMutex_);
  return unreadable_;
}

Result<void> JobHistory::openForAppending() {
  if (file_) return {};
  if (auto inside = core::validateManagedPath(paths_.appDir, paths_.historyFile); !inside) {
    return inside;
  }
  // A file that ends inside a line (a torn record) gets a line feed before
  // the next record, so the two never run together. Read before the file
  // is opened for writing, which Windows would not share with a reader.
  startOnNewLine_ = false;
  if (auto reader = platform::OpenFile::openForReading(paths_.historyFile)) {
    const auto size = reader->size();
    char last = '\n';
    const auto got =
        size && *size > 0 ? reader->readAt(*size - 1, std::span(&last, 1)) : Result<std::size_t>(1);
    startOnNewLine_ = !got || *got != 1 || last != '\n';
  }
  auto opened = platform::OpenFile::openForAppending(paths_.historyFile, 0600);
  if (!opened) return std::unexpected(opened.error());
  const auto size = opened->size();
  if (!size) return std::unexpected(size.error());
  writtenSize_ = *size;
  file_ = std::move(*opened);
  return {};
}

Result<void> JobHistory::append(std::vector<Job> ended) {
  if (auto opened = openForAppending(); !opened) return opened;
  addFileSizes(ended);
  std::string text = startOnNewLine_ ? "\n" : "";
  for (const Job& j : ended) {
    highestId_ = std::max(highestId_, j.id);
    text += historyLine(j);
  }
  if (auto wrote = file_->writeAll(text); !wrote) {
    // What part of the records arrived is cut off again, so the file ends
    // with the last whole record; if even that fails, the next record
    // starts on a line of its own.
    startOnNewLine_ = !file_->truncate(writtenSize_);
    return wrote;
  }
  writtenSize_ += text.size();
  startOnNewLine_ = false;
  return file_->sync();
}

Result<void> JobHistory::remove(const std::vector<std::int64_t>& ids) {
  // Closed while the file is read and written anew.
  file_.reset();
  const auto lines = readLines();
  if (!lines) return std::unexpected(lines.error());
  const std::unordered_set<std::int64_t> removed(ids.begin(), ids.end());
  // The newest record of each job that stays, in the file's order.
  std::unordered_set<std::int64_t> seen;
  std::vector<std::string_view> kept;
  bool found = false;
  for (std::size_t i = lines->spans.size(); i-- > 0;) {
    const std::string_view line = lines->line(i);
    const auto j = jobFromHistoryLine(line);
    if (j && removed.contains(j->id)) found = true;
    if (!j || removed.contains(j->id) || !seen.insert(j->id).second) continue;
    kept.push_back(line);
  }
  if (!found) return {};
  std::string text = historyHeaderLine(highestId_ + 1);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) text.append(*it).push_back('\n');
  return writeWhole(text);
}

Result<void> JobHistory::replace(const std::vector<Job>& finished) {
  std::vector<Job> records = finished;
  addFileSizes(records);
  std::string text;
  for (const Job& j : records) {
    highestId_ = std::max(highestId_, j.id);
    text += historyLine(j);
  }
  return writeWhole(historyHeaderLine(highestId_ + 1) + text);
}

Result<void> JobHistory::writeWhole(const std::string& text) {
  // Closed first: the new file takes the old one's place.
  file_.reset();
  if (auto inside = core::validateManagedPath(paths_.appDir, paths_.historyFile); !inside) {
    return inside;
  }
  return platform::writeFileReplacing(paths_.historyFile, text, 0600);
}

Result<void> JobHistory::erase() {
  file_.reset();
  const auto info = platform::statNoFollow(paths_.historyFile);
  if (!info) return std::unexpected(info.error());
  if (!info->exists) return {};
  return platform::removeFile(paths_.historyFile);
}

}  // namespace orl::jobs
