#pragma once
// The real binary with the terms accepted, an output folder of its own and
// a bin folder holding either the scripted stand-in for yt-dlp or the real
// yt-dlp and FFmpeg; and the calls the download tests make on its API.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/run_state.h"
#include "support/orlinde_instance.h"

namespace orl::test {

class DownloadInstance : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The stand-in as yt-dlp, told what to do by scriptFile().
  void installStandIn();
  // The stand-in program's bytes, which tests also serve as the yt-dlp release.
  static std::string standInProgram();
  // The machine's yt-dlp, ffmpeg and ffprobe; false when one is missing.
  bool installRealTools();
  void start(const std::vector<std::string>& extraEnv = {});

  std::string outDir() const { return sandbox.path("out"); }
  std::string scriptFile() const { return sandbox.path("script.txt"); }
  void writeScript(const std::string& text) const;
  // A file the stand-in can wait for ("waitfor"), and letting it go on.
  std::string gate() const { return sandbox.path("gate"); }
  void openGate() const;

  HttpAnswer get(const std::string& target) const;
  HttpAnswer post(const std::string& target, const std::string& body) const;
  nlohmann::json state() const;
  nlohmann::json jobs() const;
  // Queues a download; its id.
  std::int64_t download(const std::string& body) const;
  // Polls the job list until the job matches pred; the job as last seen.
  nlohmann::json waitForJob(std::int64_t id, const std::function<bool(const nlohmann::json&)>& pred,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // No job file is left in the temporary folder.
  bool jobFilesGone() const;
  // The process ids a file lists, one per line (the stand-ins write them).
  static std::vector<std::int64_t> pidsListedIn(const std::string& file);
  // The fake browser's window and its own child, once it has started.
  std::vector<std::int64_t> windowPids() const { return pidsListedIn(sandbox.browserPids()); }
  // Runs of the stand-in so far.
  std::size_t loggedRuns() const;
  // Every process the stand-in started (itself and its children) has ended.
  bool standInProcessesGone() const;
  // Command lines (arguments joined by spaces) of the running processes
  // whose command line holds marker, from /proc.
  static std::vector<std::string> processesMentioning(const std::string& marker);

  Sandbox sandbox;
  core::Paths paths;
  std::unique_ptr<OrlindeInstance> instance;
  std::string token;
};

}  // namespace orl::test
