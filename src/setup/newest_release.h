#pragma once
// yt-dlp's newest stable release: its version, from where the project's
// "latest release" page redirects, and the SHA-256 of the file this build
// runs, from the release's checksum file once its signature by the release
// key holds.

#include <atomic>
#include <string>
#include <string_view>

#include "common/result.h"
#include "setup/verified_download.h"

namespace orl::setup {

inline constexpr std::string_view kYtdlpLatestReleaseURL =
    "https://github.com/yt-dlp/yt-dlp/releases/latest";
inline constexpr std::string_view kYtdlpReleaseDownloads =
    "https://github.com/yt-dlp/yt-dlp/releases/download/";
// The largest checksum file or signature accepted.
inline constexpr std::size_t kChecksumFileLimit = 64 * 1024;

// The file of this build's kind in a release: "yt-dlp.exe" or "yt-dlp_linux".
std::string ytdlpAssetName();

// How an installed yt-dlp's version stands to the pinned release:
// "tested" for that release, "newer" for a later one (only a verified
// update installs one), "" for anything else.
std::string ytdlpReleaseKind(std::string_view installedVersion);

// The version the latest-release page leads to.
Result<std::string> findNewestYtdlpVersion(const DownloadSources& sources,
                                           const std::atomic<bool>& uninstalling);

struct SignedAsset {
  std::string url;     // the asset in the release
  std::string digest;  // its SHA-256, from the signed checksum file
};

// Fetches the release's SHA2-256SUMS and SHA2-256SUMS.sig, checks the
// signature with the sources' release key, and reads this build's asset's
// digest from the file.
Result<SignedAsset> signedYtdlpAsset(const std::string& version, const DownloadSources& sources,
                                     const std::atomic<bool>& uninstalling);

// The digest of the file named name in a checksum file of lines
// "<64 hex digits>  <name>" (or " *<name>"): present exactly once.
Result<std::string> checksumFor(std::string_view checksumFile, std::string_view name);

}  // namespace orl::setup
