#pragma once
// The only way the program fetches code from the internet: a pinned
// address, HTTPS to an allowlisted host on every hop, a size and time
// limit, a SHA-256 that must match the pin and, for an executable, the
// executable check; only then is the file moved over its target.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/url.h"
#include "core/run_state.h"
#include "platform/https_client.h"

namespace orl::setup {

// Bytes received so far, the announced total (-1 when none) and the
// average speed in bytes per second.
using DownloadProgress = std::function<void(std::int64_t, std::int64_t, double)>;

// What downloads may fetch and whom they trust.
struct DownloadSources {
  // The complete address, compared byte for byte, and its SHA-256 in hex.
  std::map<std::string, std::string> pinnedDigests;
  std::vector<std::string> allowedHosts;  // lower case
  platform::HttpsTransport transport;     // the system's proxy and trust when empty
  // The OpenPGP public key (armoured) whose signature on a yt-dlp release's
  // checksum file lets the update install that release.
  std::string_view ytdlpReleaseKey;
};

// What a download without a pin for its address fails with.
inline constexpr std::string_view kNoTrustedDigest =
    "no trusted digest is configured for this download";
// Whether address has a pinned digest of the right length in sources.
bool hasPinnedDigest(const DownloadSources& sources, const std::string& url);

// The program's own sources, fixed when it is built.
const DownloadSources& builtInDownloadSources();
// The pinned releases of the tools this build runs.
extern const char* const kYtdlpReleaseURL;
// The version of that release, as the program reports it.
inline constexpr std::string_view kYtdlpPinnedVersion = "2026.10.26";
extern const char* const kFFmpegArchiveURL;
extern const char* const kDenoArchiveURL;

inline constexpr std::chrono::minutes kDownloadTimeLimit{30};

// What a download watches besides its own transfer.
struct DownloadGuards {
  const std::atomic<bool>& uninstalling;
  const std::vector<std::string>& allowedHosts;
  std::chrono::milliseconds timeLimit = kDownloadTimeLimit;
};

// Fetches url into target (inside the application folder) when url is one
// of the sources' pinned addresses.
Result<void> download(const core::RunState& state, const std::string& url,
                      const std::string& target, const DownloadProgress& progress = {},
                      const DownloadSources& sources = builtInDownloadSources());

// The checked transfer itself; a client made by makeDownloadClient unless
// one is given. digestOrigin names where expectedDigest came from, in the
// words of the failure when the file does not match it.
Result<void> downloadWithClient(const std::string& url, const std::string& target,
                                const std::string& expectedDigest, const DownloadProgress& progress,
                                const platform::HttpsClient* client, const DownloadGuards& guards,
                                std::string_view digestOrigin = "the pinned release");

// Whether a download failed on the bytes that arrived (its digest or the
// executable check) rather than on the way.
bool refusedWhatArrived(const Error& error);

// The body of a small file (at most limit bytes) at url, under the rules of
// every download but the pin: an allowlisted HTTPS host on every hop, the
// time and stall limits, and an end when the program is being uninstalled.
Result<std::string> fetchSmallFile(const std::string& url, std::size_t limit,
                                   const DownloadSources& sources,
                                   const std::atomic<bool>& uninstalling);

// Where url redirects to, as an absolute address, without going there;
// an error when the answer is no redirect.
Result<std::string> redirectTarget(const std::string& url, const DownloadSources& sources,
                                   const std::atomic<bool>& uninstalling);

// A client with the download's time limit and redirect policy: at most 7
// redirects, each to an address trustedDownloadURL accepts.
platform::HttpsClient makeDownloadClient(const std::vector<std::string>& allowedHosts,
                                         const platform::HttpsTransport& transport,
                                         std::chrono::milliseconds timeLimit = kDownloadTimeLimit);

// HTTPS, no user information, an allowlisted host and no port but 443.
bool trustedDownloadURL(const std::optional<ParsedUrl>& url,
                        const std::vector<std::string>& allowedHosts);

// The file's SHA-256 as 64 lower-case hexadecimal digits.
Result<std::string> fileSHA256(const std::string& path);

}  // namespace orl::setup
