#include "setup/newest_release.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "platform/pathnames.h"
#include "setup/openpgp_signature.h"
#include "setup/release_version.h"

namespace orl::setup {

std::string ytdlpAssetName() { return pathnames::baseName(kYtdlpReleaseURL); }

std::string ytdlpReleaseKind(std::string_view installedVersion) {
  const auto installed = ReleaseVersion::parse(installedVersion);
  const auto pinned = ReleaseVersion::parse(kYtdlpPinnedVersion);
  if (!installed) return "";
  if (*installed == *pinned) return "tested";
  return *installed > *pinned ? "newer" : "";
}

Result<std::string> findNewestYtdlpVersion(const DownloadSources& sources,
                                           const std::atomic<bool>& uninstalling) {
  auto target = redirectTarget(std::string(kYtdlpLatestReleaseURL), sources, uninstalling);
  if (!target) return std::unexpected(target.error());
  constexpr std::string_view tagPage = "https://github.com/yt-dlp/yt-dlp/releases/tag/";
  if (!target->starts_with(tagPage)) {
    return fail("the latest release page led somewhere else");
  }
  std::string version = target->substr(tagPage.size());
  if (!ReleaseVersion::parse(version)) {
    return fail("the latest release is not named by a version");
  }
  return version;
}

Result<SignedAsset> signedYtdlpAsset(const std::string& version, const DownloadSources& sources,
                                     const std::atomic<bool>& uninstalling) {
  // The version is a plain dotted date (checked by the caller's parse), so
  // it cannot lead the addresses anywhere but into the release.
  if (!ReleaseVersion::parse(version)) return fail("the release is not named by a version");
  const std::string release = std::string(kYtdlpReleaseDownloads) + version + "/";
  auto sums = fetchSmallFile(release + "SHA2-256SUMS", kChecksumFileLimit, sources, uninstalling);
  if (!sums) return fail("SHA2-256SUMS: " + sums.error().message);
  auto signature =
      fetchSmallFile(release + "SHA2-256SUMS.sig", kChecksumFileLimit, sources, uninstalling);
  if (!signature) return fail("SHA2-256SUMS.sig: " + signature.error().message);

  auto key = readOpenPgpKey(sources.ytdlpReleaseKey);
  if (!key) return fail("the release key cannot be read: " + key.error().message);
  if (auto valid = verifyDetachedSignature(*sums, *signature, *key); !valid) {
    return std::unexpected(valid.error());
  }

  const std::string asset = ytdlpAssetName();
  auto digest = checksumFor(*sums, asset);
  if (!digest) return std::unexpected(digest.error());
  return SignedAsset{.url = release + asset, .digest = *digest};
}

Result<std::string> checksumFor(std::string_view checksumFile, std::string_view name) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < checksumFile.size()) {
    const std::size_t end = std::min(checksumFile.find('\n', start), checksumFile.size());
    std::string_view line = checksumFile.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 66 || (line.substr(64, 2) != "  " && line.substr(64, 2) != " *")) continue;
    if (line.substr(66) != name) continue;
    const std::string_view digest = line.substr(0, 64);
    const bool hex = std::all_of(digest.begin(), digest.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex) return fail("the signed checksum file has a damaged line for " + std::string(name));
    if (found) return fail("the signed checksum file lists " + std::string(name) + " twice");
    found = asciiLowerCase(digest);
  }
  if (!found) return fail("the signed checksum file does not list " + std::string(name));
  return *found;
}

}  // namespace orl::setup
