/*
 * Learns a tool's version by running it, judging how the run ended and passing its output to that
 * tool's parser. ToolVersion keeps the text together with the stamp of the file it belongs to, and
 * version and adopt change both under one mutex. The subclasses supply the query.
 */
#include "tools/tool_version.h"

#include "common/text.h"
#include "tools/child_environment.h"
#include "tools/tool_run.h"

namespace orl::tools {

namespace {

std::string wholeOutput(std::string_view output) { return trimSpace(output); }

// The word after prefix at the start of the first line; empty when the
// first line does not start with it.
std::string wordAfter(std::string_view output, std::string_view prefix) {
  const std::string_view firstLine = output.substr(0, output.find_first_of("\r\n"));
  if (!firstLine.starts_with(prefix)) return {};
  const std::string_view rest = firstLine.substr(prefix.size());
  return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

std::string denoRelease(std::string_view output) { return wordAfter(output, "deno "); }

std::string ffmpegRelease(std::string_view output) { return wordAfter(output, "ffmpeg version "); }

}  // namespace

Result<std::string> runVersionQuery(const core::Paths& paths, const std::string& program,
                                    const VersionQuery& query, std::chrono::milliseconds limit) {
  const ToolRun run = runTool(program, query.args, childEnv(paths), query.outputMax, 4096, limit);
  if (!run.started) return fail("it could not be started");
  if (run.timedOut) {
    return fail("it did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " seconds");
  }
  if (run.exitCode != 0 || run.output.overflow() || run.error.overflow()) {
    return fail("it did not report its version");
  }
  std::string found = query.parse(run.output.text());
  if (found.empty()) return fail("it did not report its version");
  return found;
}

std::string ToolVersion::version(bool force) {
  std::lock_guard lock(mutex_);
  const std::string& tool = paths_.*query_.tool;
  // Taken before the run, so a file replaced while the tool runs no longer matches readFrom_ and
  // is read again at the next call.
  const platform::FileStamp stamp = platform::fileStamp(tool);
  if (!stamp.exists) {
    // Nothing to run; whatever is put in its place is read afresh.
    cache_.clear();
    failedAt_.reset();
    readFrom_ = stamp;
    return cache_;
  }
  if (!force && stamp == readFrom_) {
    if (!cache_.empty()) return cache_;
    // Reached with an empty cache. With the default minute, a call 30 seconds after a failure
    // returns empty, and one after 61 seconds runs the tool again.
    if (failedAt_ && std::chrono::steady_clock::now() - *failedAt_ < timings_.retryAfter) {
      return cache_;
    }
  }
  readFrom_ = stamp;
  if (auto found = runVersionQuery(paths_, tool, query_, timings_.runLimit)) {
    cache_ = std::move(*found);
  }
  // Without any version yet, the next try waits.
  if (cache_.empty()) {
    failedAt_ = std::chrono::steady_clock::now();
  } else {
    failedAt_.reset();
  }
  return cache_;
}

void ToolVersion::adopt(std::string text) {
  std::lock_guard lock(mutex_);
  // The new file must already be in place here; with an earlier stamp the next version call would
  // see a change and run the tool.
  readFrom_ = platform::fileStamp(paths_.*query_.tool);
  cache_ = std::move(text);
  failedAt_.reset();
}

YtdlpVersion::YtdlpVersion(const core::Paths& paths, VersionTimings timings)
    : ToolVersion(paths, query(), timings) {}

const VersionQuery& YtdlpVersion::query() {
  // Built once at first use and kept until the program ends, so callers may hold the reference.
  static const VersionQuery ytdlp{
      &core::Paths::ytdlp, {"--ignore-config", "--version"}, 1024, wholeOutput};
  return ytdlp;
}

DenoVersion::DenoVersion(const core::Paths& paths, VersionTimings timings)
    : ToolVersion(paths, {&core::Paths::deno, {"--version"}, 1024, denoRelease}, timings) {}

FfmpegVersion::FfmpegVersion(const core::Paths& paths, VersionTimings timings)
    : ToolVersion(paths, {&core::Paths::ffmpeg, {"-version"}, 16 * 1024, ffmpegRelease}, timings) {}

}  // namespace orl::tools
