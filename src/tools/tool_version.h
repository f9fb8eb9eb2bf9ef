#pragma once
// The version texts of the tools in the bin folder (yt-dlp, the JavaScript
// runtime, FFmpeg), each learned by running the tool once and cached.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "core/paths.h"
#include "platform/file_stamp.h"

namespace orl::tools {

struct VersionTimings {
  // A version run that takes longer is ended with everything it started.
  std::chrono::milliseconds runLimit = std::chrono::seconds(10);
  // After a failed run, calls without force answer from the cache until
  // this much time has passed, so a page polling the state does not start
  // the tool again and again.
  std::chrono::milliseconds retryAfter = std::chrono::minutes(1);
};

// How one tool is asked for its version.
struct VersionQuery {
  std::string core::Paths::*tool;  // which file of the bin folder
  std::vector<std::string> args;
  // A run that writes more on standard output gives no version.
  std::size_t outputMax = 1024;
  // The version in the output of a run that ended with status 0; empty
  // when the output holds none.
  std::string (*parse)(std::string_view output);
};

// Runs program as query says, hidden and within limit; the version its
// output holds, or why there is none.
Result<std::string> runVersionQuery(const core::Paths& paths, const std::string& program,
                                    const VersionQuery& query, std::chrono::milliseconds limit);

class ToolVersion {
 public:
  ToolVersion(const core::Paths& paths, VersionQuery query, VersionTimings timings = {})
      : paths_(paths), query_(std::move(query)), timings_(timings) {}

  // Empty when the tool's file is missing. Otherwise the cached text when
  // there is one, force is false and the file is the one it was read from
  // (same size, times and identity); else runs the tool and caches what
  // parse finds in its output when the run succeeds. A failed run leaves
  // the cache as it was. Holds its mutex for the whole run, and never the
  // tool lock, so setup and the update may call it with force while they
  // hold that lock. A file replaced by setup or Repair is read again at
  // the next call.
  std::string version(bool force);

  // Takes text as the version of the tool's file as it is now, without
  // running it: for a caller that has just run these very bytes (the
  // update asks a new yt-dlp before it swaps it in).
  void adopt(std::string text);

 private:
  const core::Paths& paths_;
  const VersionQuery query_;
  const VersionTimings timings_;
  std::mutex mutex_;
  std::string cache_;
  platform::FileStamp readFrom_;  // the file as it was at the last run
  std::optional<std::chrono::steady_clock::time_point> failedAt_;
};

// "yt-dlp --ignore-config --version": its whole output, trimmed.
class YtdlpVersion : public ToolVersion {
 public:
  explicit YtdlpVersion(const core::Paths& paths, VersionTimings timings = {});
  // How yt-dlp is asked, for a copy of it outside the bin folder too.
  static const VersionQuery& query();
  std::string ytdlpVersion(bool force) { return version(force); }
};

// "deno --version": "2.9.5" from a first line "deno 2.9.5 (stable, ...)".
class DenoVersion : public ToolVersion {
 public:
  explicit DenoVersion(const core::Paths& paths, VersionTimings timings = {});
};

// "ffmpeg -version": the word after "ffmpeg version " on the first line,
// "9.0.2-essentials_build-www.gyan.dev" for the Windows build. Its build
// configuration follows, so the output may run to a few KiB.
class FfmpegVersion : public ToolVersion {
 public:
  explicit FfmpegVersion(const core::Paths& paths, VersionTimings timings = {});
};

}  // namespace orl::tools
