#include "core/settings.h"

#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/managed_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"

namespace orl::core {
namespace {

// Settings files are a line of text; anything larger is not ours.
constexpr std::uint64_t kSettingsFileLimit = 64 * 1024;

}  // namespace

void OutputFolder::loadConfig() { loadConfig(platform::downloadsDir()); }

void OutputFolder::loadConfig(const std::string& fallback) {
  auto stored = platform::readFile(paths_.outdirFile, kSettingsFileLimit);
  if (!stored) stored = platform::readFile(paths_.legacyOutdirFile, kSettingsFileLimit);

  std::string chosen = fallback;
  if (stored) {
    std::string value = trimSpace(*stored);
    if (!value.empty()) chosen = std::move(value);
  }
  if (!platform::createDirectories(chosen, 0755)) {
    (void)platform::createDirectories(fallback, 0755);
    chosen = fallback;
  }
  std::lock_guard lock(mutex_);
  folder_ = std::move(chosen);
}

std::string OutputFolder::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

Result<void> OutputFolder::setFolder(const std::string& folder) {
  if (auto r = validateManagedPath(pathnames::parent(paths_.appDir), paths_.outdirFile); !r) {
    return r;
  }
  if (auto r = platform::createDirectories(folder, 0755); !r) return r;
  {
    std::lock_guard lock(mutex_);
    folder_ = folder;
  }
  (void)platform::createDirectories(paths_.appDir, 0755);
  return platform::writeFileReplacing(paths_.outdirFile, folder + "\r\n", 0644);
}

bool agreementAccepted(const std::string& agreementFile) {
  auto text = platform::readFile(agreementFile, kSettingsFileLimit);
  if (!text) return false;
  auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return false;
  auto version = record.find("version");
  return version != record.end() && version->is_string() &&
         version->get_ref<const std::string&>() == kTermsVersion;
}

std::string agreementRecord(std::chrono::system_clock::time_point acceptedAt) {
  return std::string(R"({"acceptedAt":")") + rfc3339(acceptedAt) + R"(","version":")" +
         std::string(kTermsVersion) + R"("})";
}

Result<void> writeAgreement(const Paths& paths, std::chrono::system_clock::time_point acceptedAt) {
  if (auto r = platform::createDirectories(paths.appDir, 0755); !r) return r;
  return platform::writeFileReplacing(paths.agreementFile, agreementRecord(acceptedAt), 0600);
}

}  // namespace orl::core
