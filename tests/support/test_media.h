#pragma once
// Media made on the spot with the real ffmpeg, for tests that run yt-dlp
// against a MediaServer on loopback instead of the internet. Every file is
// small (a few seconds at a low resolution) so a suite stays quick.
//
// What yt-dlp 2023.03.04 makes of each (its generic extractor):
// - makePlainMp4 "clip.mp4": one format "mp4" without height; the title is
//   the file name without extension ("clip"), not the metadata tag.
// - makeHlsSet into "hls/": master.m3u8 gives formats "aud-English" (vcodec
//   "none"), "200" (240p) and "400" (360p), title "master"; the selector
//   "bv*+ba/b" takes "400+aud-English" and merges them ("[Merger]").
// - makeVideoPage "page.html": a schema.org VideoObject in JSON-LD, read
//   for title, uploader, duration and thumbnail; the video is one plain MP4.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl::test {

// Full path of ffmpeg, ffprobe or yt-dlp on PATH; empty when missing.
std::string ffmpegProgram();
std::string ffprobeProgram();
std::string ytdlpProgram();

struct ToolOutput {
  int exitCode = -1;
  std::string output;  // standard output and error, interleaved
};

// Runs a program with args through the platform API, hidden, standard
// output and error merged and kept, and waits for it. environment as in
// platform::StartOptions (this process's own when absent).
Result<ToolOutput> runTool(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment = {});

// This process's environment without proxy variables, with HOME,
// XDG_CACHE_HOME and XDG_CONFIG_HOME (and on Windows USERPROFILE, APPDATA
// and LOCALAPPDATA) pointing into home, which is created. yt-dlp run with
// it and "--ignore-config" reads and writes nothing outside home.
std::vector<std::string> isolatedToolEnvironment(const std::string& home);

struct ClipOptions {
  std::string title = "Test Clip";  // the "title" metadata tag
  int seconds = 3;
  int width = 320;
  int height = 240;
};

// (a) folder/name: H.264 video of a test pattern with a sine tone in AAC,
// moov atom first. 3 s at 320x240 is about 65 kB.
Result<void> makePlainMp4(const std::string& folder, const std::string& name,
                          const ClipOptions& options = {});

// A clip whose audio is long and whose picture is tiny (16x16, one frame a
// second): converting it to MP3 keeps FFmpeg busy for a while, so a cancel
// can land during post-processing. About 130 kB per minute of audio; 300 s
// take FFmpeg about a second to convert on a quick machine.
Result<void> makeLongAudioClip(const std::string& folder, const std::string& name, int seconds);

// (b) folder/subfolder: HLS renditions of one 4 s clip, each in its own
// media playlist with 2 s MPEG-TS segments: video "v360.m3u8" (480x360)
// and "v240.m3u8" (320x240) without sound, and "audio.m3u8" (AAC). The
// master playlist "master.m3u8" lists both video renditions with the audio
// as a separate EXT-X-MEDIA TYPE=AUDIO rendition. The link is
// MediaServer::url(subfolder + "/master.m3u8").
struct HlsSet {
  std::string master;                  // path of the master playlist below folder
  std::vector<int> heights;            // of the video renditions, largest first
  std::vector<std::string> playlists;  // media playlists, paths below folder
};
Result<HlsSet> makeHlsSet(const std::string& folder, const std::string& subfolder = "hls");

// folder/subfolder/manifest.mpd: a DASH manifest whose representations are
// whole files, as a site offers one picture in several codecs: video-only
// H.264 (.mp4) and VP9 (.webm) at 320x240, VP9 alone at 480x360, and sound
// as AAC (.m4a) and Opus (.webm), 2 s each. yt-dlp 2023.03.04 lists them as
// formats "h264-240", "vp9-240", "vp9-360", "aac" and "fopus"; left to
// itself it takes VP9 and Opus. The path of the manifest below folder.
Result<std::string> makeCodecChoiceSet(const std::string& folder,
                                       const std::string& subfolder = "codecs");

// An image of a test pattern, 160x120, made by ffmpeg; the format follows
// the extension of name (".jpg" or ".png").
Result<void> makeCoverImage(const std::string& folder, const std::string& name);

// (c) folder/pageName: an HTML page that yt-dlp's generic extractor reads
// through its schema.org VideoObject (JSON-LD): title, uploader, duration
// and thumbnail, and the video at videoUrl. og:title and og:image carry the
// same title and picture. Links must be absolute (MediaServer::url).
struct VideoPage {
  std::string title = "Cover Song";
  std::string uploader = "Test Uploader";
  int durationSeconds = 3;
  std::string videoUrl;
  std::string thumbnailUrl;
};
Result<void> makeVideoPage(const std::string& folder, const std::string& pageName,
                           const VideoPage& page);

// Everything a test usually wants, written into folder once the server's
// address is known: "clip.mp4" (title tag "Test Clip"), "cover.jpg",
// "page.html" (title "Cover Song", uploader "Test Uploader", the clip as
// video, cover.jpg as thumbnail) and the HLS set under "hls/".
struct MediaSet {
  std::string plainMp4 = "clip.mp4";
  std::string cover = "cover.jpg";
  std::string page = "page.html";
  HlsSet hls;
};
Result<MediaSet> makeMediaSet(const std::string& folder, const std::string& baseUrl);

}  // namespace orl::test
