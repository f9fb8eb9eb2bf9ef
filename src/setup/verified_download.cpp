/*
 * Fetches over HTTPS along two paths that share one address rule, one redirect policy and a
 * deadline. On the disk path, download looks up the pin and downloadWithClient streams the body
 * through DownloadBody into a temporary file, checks it and moves it over the target. On the
 * memory path, fetchSmallFile and redirectTarget go through fetchIntoMemory, which checks no
 * digest, so judging the bytes is left to the caller. During either transfer an UninstallWatch
 * thread polls the uninstalling flag and cancels the transfer's HttpsContext once it is set.
 */
#include "setup/verified_download.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/hex.h"
#include "common/text.h"
#include "core/managed_path.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"
#include "setup/executable_check.h"
#include "setup/release_key.h"
#include "setup/replace_one.h"

namespace orl::setup {

namespace pn = orl::pathnames;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
const char* const kYtdlpReleaseURL =
    "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp.exe";
#else
const char* const kYtdlpReleaseURL =
    "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux";
#endif
const char* const kFFmpegArchiveURL =
    "https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-9.0.2-essentials_build.zip";
#ifdef _WIN32
const char* const kDenoArchiveURL =
    "https://github.com/denoland/deno/releases/download/v2.9.5/deno-x86_64-pc-windows-msvc.zip";
#else
const char* const kDenoArchiveURL =
    "https://github.com/denoland/deno/releases/download/v2.9.5/"
    "deno-x86_64-unknown-linux-gnu.zip";
#endif

// Both systems' addresses are pinned in every build. A key must equal its URL constant byte for
// byte, so moving to another release means changing the constant, the key, the digest and, for
// yt-dlp, kYtdlpPinnedVersion together; a key left behind makes download fail with
// kNoTrustedDigest. The host list has to include the hosts GitHub redirects release files to,
// because every hop is checked against it.
const DownloadSources& builtInDownloadSources() {
  static const DownloadSources sources{
      .pinnedDigests =
          {
              {"https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp.exe",
               "f5389d3698ecde4ef06f4e6b1ce0294fe9ac1396228c8990b8d3416d6d177a7d"},
              {"https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux",
               "767ba9dce7052aa196f8b12652f433d76de128ba168966fa84b6394d5e6c6795"},
              {kFFmpegArchiveURL,
               "60f467265b1e312373dbcd92200c2618a74850f98d3d078e94296bb3fa2047ba"},
              {"https://github.com/denoland/deno/releases/download/v2.9.5/"
               "deno-x86_64-pc-windows-msvc.zip",
               "171efab55ac6b9881fd53ee4c20f8bf3bb1340ffc618483746909014db12216a"},
              {"https://github.com/denoland/deno/releases/download/v2.9.5/"
               "deno-x86_64-unknown-linux-gnu.zip",
               "8b010a3b1a4a0188a67cdb8a7a27348b2a501af78aec7fc74f2ace167368d530"},
          },
      .allowedHosts = {"github.com", "objects.githubusercontent.com",
                       "github-releases.githubusercontent.com",
                       "release-assets.githubusercontent.com", "gyan.dev", "www.gyan.dev"},
      .ytdlpReleaseKey = ytdlpReleaseKey(),
  };
  return sources;
}

namespace {

// The address decides which limit holds: downloadWithClient gives this one, 1 GiB, to addresses
// ending in ".zip" and the 100 MiB below to all others.
constexpr std::uint64_t kArchiveSizeLimit = 1073741824;
constexpr std::uint64_t kSizeLimit = 104857600;
constexpr std::size_t kMaxRequests = 8;  // the first and at most 7 redirects
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
constexpr auto kUninstallWatchInterval = std::chrono::milliseconds(200);
constexpr std::string_view kDigestMismatch = "download SHA-256 did not match ";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The extension of the last path element, from its last ".", lower case.
std::string extensionOf(const std::string& path) {
  const std::string name = pn::baseName(path);
  const auto dot = name.rfind('.');
  // "Deno.EXE" gives ".exe" and "yt-dlp_linux" gives an empty string, which the callers below take
  // as the sign of a POSIX tool.
  return dot == std::string::npos ? std::string() : asciiLowerCase(name.substr(dot));
}

// Ends the transfer once an uninstall begins; runs until the download ends.
class UninstallWatch {
 public:
  // The flag is read before the first wait, so an uninstall already under way cancels at once. One
  // that starts later is noticed within about 200 ms, since setting the flag does not notify
  // wake_.
  UninstallWatch(const std::atomic<bool>& uninstalling, platform::HttpsContext& context)
      : thread_([this, &uninstalling, &context] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            if (uninstalling.load()) {
              context.cancel();
              return;
            }
            wake_.wait_for(lock, kUninstallWatchInterval);
          }
        }) {}
  ~UninstallWatch() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the change cannot fall between the thread's test of done_ and its
      // wait; the notification would then be missed and the join would last until the wait ran
      // out.
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  // Declared last because members are initialised in order: the thread uses the mutex, the
  // condition variable and done_ as soon as it starts.
  std::thread thread_;
};

// The partial download, removed on every way out unless it became the target.
struct TemporaryDownload {
  platform::OpenFile file;
  bool kept = false;
  ~TemporaryDownload() {
    // The path is empty when the transfer ended before begin had made a file, and then there is
    // nothing to remove. Otherwise the file is closed first, as Windows may refuse to delete one
    // that is still open.
    if (kept || file.path().empty()) return;
    (void)file.close();
    (void)platform::removeFile(file.path());
  }
};

}  // namespace

bool trustedDownloadURL(const std::optional<ParsedUrl>& url,
                        const std::vector<std::string>& allowedHosts) {
  if (!url || url->scheme != "https" || url->hasUserInfo) return false;
  if (!url->port.empty() && url->port != "443") return false;
  for (const auto& host : allowedHosts) {
    if (url->host == host) return true;
  }
  return false;
}

platform::HttpsClient makeDownloadClient(const std::vector<std::string>& allowedHosts,
                                         const platform::HttpsTransport& transport,
                                         std::chrono::milliseconds timeLimit) {
  return platform::HttpsClient(
      timeLimit,
      [allowedHosts](const std::string& next, const std::vector<std::string>& requested) {
        // This policy judges only the addresses that redirects lead to. The first address never
        // passes through here, so whoever uses the client checks it before the request.
        return requested.size() < kMaxRequests && trustedDownloadURL(parseUrl(next), allowedHosts);
      },
      transport);
}

Result<void> download(const core::RunState& state, const std::string& url,
                      const std::string& target, const DownloadProgress& progress,
                      const DownloadSources& sources) {
  // downloadWithClient does not look at where target lies, so a caller that goes to it directly
  // has to make this check itself.
  if (auto inside = core::validateManagedPath(state.paths.appDir, target); !inside) return inside;
  const auto pinned = sources.pinnedDigests.find(url);
  // An address without a pin goes on with an empty digest, which checkPinnedDigest refuses before
  // anything is sent.
  const std::string digest = pinned == sources.pinnedDigests.end() ? "" : pinned->second;
  const auto client = makeDownloadClient(sources.allowedHosts, sources.transport);
  return downloadWithClient(url, target, digest, progress, &client,
                            DownloadGuards{state.uninstalling, sources.allowedHosts});
}

bool hasPinnedDigest(const DownloadSources& sources, const std::string& url) {
  const auto pinned = sources.pinnedDigests.find(url);
  return pinned != sources.pinnedDigests.end() && pinned->second.size() == 64;
}

namespace {

// The pinned digest must be whole: 64 characters, the first 16 of them hex.
Result<void> checkPinnedDigest(const std::string& expectedDigest) {
  if (expectedDigest.size() != 64) return fail(std::string(kNoTrustedDigest));
  if (!std::all_of(expectedDigest.begin(), expectedDigest.begin() + 16, isHexDigit)) {
    return fail("invalid pinned digest");
  }
  return {};
}

// The body of one transfer, written to a fresh ".part" file beside target
// as it arrives and reported at most every kProgressInterval.
class DownloadBody {
 public:
  // Keeps a reference to target, which must outlive this object. An empty progress function is
  // replaced by one that does nothing, because calling an empty std::function throws.
  DownloadBody(const std::string& target, std::uint64_t sizeLimit, const DownloadProgress& progress)
      : target_(target),
        sizeLimit_(sizeLimit),
        report_(progress ? progress : [](std::int64_t, std::int64_t, double) {}) {}

  // Judges the answer's head and makes the file the body goes to.
  Result<void> begin(const platform::HttpsResponseHead& head) {
    if (head.status != 200) return fail("server returned " + head.statusText);
    // The length is -1 when none was announced; without the first test the cast would turn that
    // into a huge number and refuse the answer. append still enforces the limit in that case.
    if (head.contentLength > 0 && static_cast<std::uint64_t>(head.contentLength) > sizeLimit_) {
      return fail("download exceeds size limit");
    }
    announced_ = head.contentLength;
    const std::string folder = pn::parent(target_);
    if (auto made = platform::createDirectories(folder, 0755); !made) return made;
    // A tool must be startable once it is moved into place; the mode
    // counts on POSIX only.
    const std::string kind = extensionOf(target_);
    // "yt-dlp" and "yt-dlp.exe" get 0755, an archive such as "ffmpeg.zip" gets 0644.
    const unsigned mode = kind.empty() || kind == ".exe" ? 0755 : 0644;
    auto file = platform::createUniqueFile(folder, ".orl-download-", ".part", mode);
    if (!file) return std::unexpected(file.error());
    temp_.file = std::move(*file);
    // The clock starts once the head has been accepted, so connecting and redirects do not lower
    // the reported speed, and the first report from append comes more than 150 ms later.
    started_ = lastReport_ = Clock::now();
    return {};
  }

  Result<void> append(std::span<const char> piece) {
    received_ += piece.size();
    // Counted before writing, so the piece that crosses the limit never reaches the disk. A body
    // of exactly sizeLimit_ bytes passes.
    if (received_ > sizeLimit_) return fail("download exceeds size limit");
    if (auto written = temp_.file.writeAll(piece); !written) return written;
    if (const auto now = Clock::now(); now - lastReport_ > kProgressInterval) reportNow(now);
    return {};
  }

  void reportNow(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // The added millisecond keeps the division defined when no time has passed: 1000 bytes after 0
    // s are reported as 1,000,000 bytes per second.
    report_(static_cast<std::int64_t>(received_), announced_,
            static_cast<double>(received_) / (seconds + 0.001));
    lastReport_ = now;
  }

  TemporaryDownload& temporary() { return temp_; }

 private:
  const std::string& target_;
  const std::uint64_t sizeLimit_;
  const DownloadProgress report_;
  TemporaryDownload temp_;
  std::int64_t announced_ = -1;
  std::uint64_t received_ = 0;
  Clock::time_point started_;
  Clock::time_point lastReport_;
};

// What arrived is what was asked for: the digest matches, and a tool is an
// executable of this system.
Result<void> checkWhatArrived(const std::string& path, const std::string& target,
                              const std::string& expectedDigest, std::string_view digestOrigin) {
  auto digest = fileSHA256(path);
  if (!digest) return std::unexpected(digest.error());
  // fileSHA256 returns lower-case digits, so the expected digest is lowered too and a pin written
  // in capitals still matches.
  if (*digest != asciiLowerCase(expectedDigest)) {
    return fail(std::string(kDigestMismatch) + std::string(digestOrigin));
  }
  // The kind is taken from target because path ends in ".part". An archive has neither of the
  // extensions tested here, so for it the digest is the whole check.
  const std::string extension = extensionOf(target);
  if (extension == ".exe") {
    if (auto checked = validatePE(path); !checked) return checked;
  }
#ifndef _WIN32
  // The tools of this build have no extension; they are ELF executables.
  if (extension.empty()) {
    if (auto checked = validateELF(path); !checked) return checked;
  }
#endif
  return {};
}

}  // namespace

Result<void> downloadWithClient(const std::string& url, const std::string& target,
                                const std::string& expectedDigest, const DownloadProgress& progress,
                                const platform::HttpsClient* client, const DownloadGuards& guards,
                                std::string_view digestOrigin) {
  // Comes first so that a missing or malformed digest fails before a thread, a connection or a
  // file exists.
  if (auto pinned = checkPinnedDigest(expectedDigest); !pinned) return pinned;
  const std::uint64_t sizeLimit =
      asciiLowerCase(url).ends_with(".zip") ? kArchiveSizeLimit : kSizeLimit;

  platform::HttpsContext context(Clock::now() + guards.timeLimit);
  // Declared after context and so destroyed before it: the thread is joined while the context it
  // may cancel still exists.
  UninstallWatch watch(guards.uninstalling, context);

  if (!trustedDownloadURL(parseUrl(url), guards.allowedHosts)) {
    return fail("download URL must use an approved HTTPS source");
  }
  std::optional<platform::HttpsClient> ownClient;
  // ownClient is declared outside this branch because client points into it until the transfer
  // ends.
  if (!client)
    client = &ownClient.emplace(makeDownloadClient(guards.allowedHosts, {}, guards.timeLimit));

  DownloadBody body(target, sizeLimit, progress);
  const platform::HttpsRequest request{.url = url, .headers = {{"User-Agent", "Orlinde/1.0"}}};
  auto transferred = client->get(
      request, context, [&](const platform::HttpsResponseHead& head) { return body.begin(head); },
      [&](std::span<const char> piece) { return body.append(piece); });
  // On this and each later failure the destructor of body's temporary file deletes the partial
  // download, and the target has not been replaced.
  if (!transferred) return transferred;
  // The end of the body always gets its report.
  body.reportNow(Clock::now());

  TemporaryDownload& temp = body.temporary();
  // The digest is taken by reading the file again through its path, so everything must be written
  // out and the handle closed before that. It then covers what is on disk, not merely what was
  // received.
  if (auto synced = temp.file.sync(); !synced) return synced;
  if (auto closed = temp.file.close(); !closed) return closed;
  if (auto arrived = checkWhatArrived(temp.file.path(), target, expectedDigest, digestOrigin);
      !arrived) {
    return arrived;
  }
  if (auto replaced = replaceOne(temp.file.path(), target); !replaced) return replaced;
  // Set only after the move has succeeded; set any earlier, a failed replacement would leave the
  // ".part" file behind.
  temp.kept = true;
  return {};
}

namespace {

// One GET under the download rules, with the body kept in memory up to
// limit; onHead judges the answer's head first.
Result<std::string> fetchIntoMemory(const platform::HttpsRequest& request, std::size_t limit,
                                    const DownloadSources& sources,
                                    const std::atomic<bool>& uninstalling,
                                    const platform::HttpsHeadHandler& onHead) {
  if (!trustedDownloadURL(parseUrl(request.url), sources.allowedHosts)) {
    return fail("download URL must use an approved HTTPS source");
  }
  platform::HttpsContext context(Clock::now() + kDownloadTimeLimit);
  UninstallWatch watch(uninstalling, context);
  const auto client = makeDownloadClient(sources.allowedHosts, sources.transport);
  std::string body;
  auto transferred =
      client.get(request, context, onHead, [&](std::span<const char> piece) -> Result<void> {
        // The body never grows past limit, so the subtraction cannot wrap, and no sum can
        // overflow. With a limit of 10 and 7 bytes held, a piece of 3 is taken and a piece of 4
        // ends the transfer.
        if (piece.size() > limit - body.size()) return fail("download exceeds size limit");
        body.append(piece.data(), piece.size());
        return {};
      });
  if (!transferred) return std::unexpected(transferred.error());
  return body;
}

}  // namespace

Result<std::string> fetchSmallFile(const std::string& url, std::size_t limit,
                                   const DownloadSources& sources,
                                   const std::atomic<bool>& uninstalling) {
  const platform::HttpsRequest request{.url = url, .headers = {{"User-Agent", "Orlinde/1.0"}}};
  return fetchIntoMemory(
      request, limit, sources, uninstalling,
      [limit](const platform::HttpsResponseHead& head) -> Result<void> {
        if (head.status != 200) return fail("server returned " + head.statusText);
        // Refuses an announced excess before any of the body is kept; the check on each piece in
        // fetchIntoMemory covers answers that announce no length.
        if (head.contentLength > 0 && static_cast<std::uint64_t>(head.contentLength) > limit) {
          return fail("download exceeds size limit");
        }
        return {};
      });
}

Result<std::string> redirectTarget(const std::string& url, const DownloadSources& sources,
                                   const std::atomic<bool>& uninstalling) {
  // Redirects are not followed, so the head handler sees the 3xx answer itself. The address it
  // names is returned without a check against the allowed hosts; that happens when it is passed to
  // one of the fetching functions.
  const platform::HttpsRequest request{
      .url = url, .headers = {{"User-Agent", "Orlinde/1.0"}}, .followRedirects = false};
  std::string target;
  // The redirect's own body is a line of HTML at most; it is read and dropped.
  auto answered = fetchIntoMemory(
      request, 64 * 1024, sources, uninstalling,
      [&](const platform::HttpsResponseHead& head) -> Result<void> {
        // Both a Location and a 3xx status are required: a 200 that carries a Location is an
        // error, and so is a 304 without one.
        if (head.location.empty() || head.status < 300 || head.status > 399) {
          return fail("server returned " + head.statusText + " instead of a redirect");
        }
        target = head.location;
        return {};
      });
  if (!answered) return std::unexpected(answered.error());
  return target;
}

bool refusedWhatArrived(const Error& error) {
  // The digest failure is recognised by the start of its message, so this must be asked before a
  // caller puts words of its own in front of the error.
  return error.message.starts_with(kDigestMismatch) || refusedAsNoExecutable(error);
}

Result<std::string> fileSHA256(const std::string& path) {
  auto file = platform::OpenFile::openForReading(path);
  if (!file) return std::unexpected(file.error());
  platform::Sha256 sha;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    // A read of zero bytes is the end of the file, so an empty file yields the digest of no data,
    // not an error. Reading in 64 KiB blocks keeps memory use the same for a large archive.
    if (*got == 0) break;
    sha.update(std::string_view(buffer.data(), *got));
  }
  const auto digest = sha.finish();
  return toHex(digest);
}

}  // namespace orl::setup
