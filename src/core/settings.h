#pragma once
// The two things remembered between runs: the output folder (outdir.txt) and
// the accepted terms version (agreement.json).

#include <chrono>
#include <mutex>
#include <string>

#include "common/result.h"
#include "core/paths.h"

namespace orl::core {

// The output folder in memory, shared by every request task.
class OutputFolder {
 public:
  explicit OutputFolder(const Paths& paths) : paths_(paths) {}

  // Loads the folder at start: outdir.txt, else the legacy file, else the
  // default Downloads folder; creates it, falling back to the default.
  void loadConfig();
  // The same with the default folder given, so tests need not change the
  // environment.
  void loadConfig(const std::string& defaultFolder);
  // The folder downloads are saved in.
  std::string folder() const;
  // Changes the folder and remembers it in outdir.txt, which is replaced
  // whole (never left half-written). The caller has already judged the path.
  Result<void> setFolder(const std::string& folder);

 private:
  const Paths& paths_;
  mutable std::mutex mutex_;
  std::string folder_;
};

// True when the record is a JSON object whose "version" is exactly the
// current terms version. Any failure counts as no acceptance.
bool agreementAccepted(const std::string& agreementFile);

// The record's exact text for an acceptance at the given moment:
// {"acceptedAt":"YYYY-MM-DDTHH:MM:SSZ","version":"v1"} without white space.
std::string agreementRecord(std::chrono::system_clock::time_point acceptedAt);

// Creates the application folder and writes the record (0600), replacing
// any earlier one whole.
Result<void> writeAgreement(const Paths& paths, std::chrono::system_clock::time_point acceptedAt);

}  // namespace orl::core
