/*
 * Vets a page's download request and builds the job from it; requestedJob checks nothing itself,
 * so downloadRefusal must have passed the same request first.
 */
#include "jobs/download_request.h"

#include "common/text.h"
#include "jobs/link_check.h"

namespace orl::jobs {

std::optional<std::string_view> downloadRefusal(const DownloadRequest& request) {
  if (!validURL(request.url)) return kLinkRefusal;
  if (request.mode != "mp3" && request.mode != "video") return "Unsupported download mode.";
  // Sizes are bytes counted before trimming; height 0 passes and leaves the height unchosen.
  if (request.height < 0 || request.height > 4320 || request.format.size() > 64 ||
      request.title.size() > 2048 || request.thumb.size() > 8192) {
    return "One or more download options are out of range.";
  }
  if (!request.thumb.empty() && !validURL(request.thumb)) return "Invalid thumbnail URL.";
  if (!request.format.empty() && !validFormatSelector(request.format))
    return "Unsupported format selector.";
  return std::nullopt;
}

std::string qualityLabel(const DownloadRequest& request) {
  if (request.mode == "mp3") return "MP3 audio";
  // A selector wins over a height: "22" with 720 gives "Format 22", but a blank one falls through
  // to "720p".
  if (const std::string format = trimSpace(request.format); !format.empty()) {
    return "Format " + format;
  }
  if (request.height > 0) return std::to_string(request.height) + "p";
  return "Best quality";
}

Job requestedJob(const DownloadRequest& request) {
  Job j;
  j.url = trimSpace(request.url);
  j.mode = request.mode;
  // Needs j.url already set, so the fallback title is the trimmed link.
  j.title = request.title.empty() ? j.url : request.title;
  j.thumb = request.thumb;
  j.quality = qualityLabel(request);
  // The narrowing loses nothing for a height within the accepted 0 to 4320.
  j.height = static_cast<int>(request.height);
  j.format = trimSpace(request.format);
  return j;
}

}  // namespace orl::jobs
