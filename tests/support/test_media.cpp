/*
 * Makes test media by running ffmpeg and writes the playlists, manifest and page around it as
 * text. Each ffmpeg job passes from its builder to runFfmpeg, which finds the program, adds the
 * shared options and hands over to runTool, the one place that starts a process. Failures travel
 * back as Result errors, and a builder stops at its first one, leaving the files already written.
 * The names inside playlists, manifest and page are typed separately from the ffmpeg output names,
 * so both sides must change together. makeMediaSet chains the clip, cover, page and HLS builders.
 */
#include "support/test_media.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"

namespace orl::test {
namespace {

namespace pn = orl::pathnames;

// Options every ffmpeg run here shares: quiet, never reading the console,
// overwriting what a previous run left.
std::vector<std::string> ffmpegArgs(std::vector<std::string> args) {
  // With -nostdin ffmpeg cannot ask whether to replace an existing file and would fail on it, so
  // -y has to accompany it.
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Turns three kinds of failure into an error: no ffmpeg on PATH, a process that did not start, and
// a non-zero exit code. In the last case the message carries what ffmpeg printed, which "-loglevel
// error" has cut down to the errors.
Result<void> runFfmpeg(const std::vector<std::string>& args) {
  const std::string program = ffmpegProgram();
  if (program.empty()) return fail("ffmpeg is not on PATH");
  auto run = runTool(program, ffmpegArgs(args));
  if (!run) return fail(run.error().message);
  if (run->exitCode != 0) {
    return fail("ffmpeg ended with " + std::to_string(run->exitCode) + ": " + run->output);
  }
  return {};
}

// The size form that testsrc takes: 320 and 240 give "320x240".
std::string lavfiSize(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Text for a JSON string or an HTML attribute: both kinds of quotes and the
// characters that start markup are escaped.
std::string escaped(const std::string& text) {
  // One pass over the input, so the "&" of a reference just written is not escaped again: A & "B"
  // becomes A &amp; &quot;B&quot;. The backslash is replaced too because it would start an escape
  // sequence in a JSON string. Other bytes, those of UTF-8 included, pass unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\\': out += "&#92;"; break;
      default: out += c;
    }
  }
  return out;
}

bool isProxyVariable(const std::string& entry) {
  // An entry without "=" is taken whole as the name, since find then returns npos. Lower case
  // makes HTTPS_PROXY and https_proxy alike; NO_PROXY matches as well.
  std::string name = entry.substr(0, entry.find('='));
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.ends_with("_proxy");
}

}  // namespace

std::string ffmpegProgram() { return platform::findOnPath("ffmpeg"); }
std::string ffprobeProgram() { return platform::findOnPath("ffprobe"); }
std::string ytdlpProgram() { return platform::findOnPath("yt-dlp"); }

// A non-zero exit code is not an error here: it comes back in exitCode with the output, and the
// caller judges it. Only a process that could not be started gives an error.
Result<ToolOutput> runTool(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment) {
  platform::StartOptions options;
  options.hidden = true;
  options.captureOutput = true;
  // With both streams in one pipe, the single loop below drains everything the tool prints.
  options.mergeError = true;
  options.environment = environment;
  auto process = platform::startProcess(program, args, options);
  if (!process) return fail(process.error().message);
  ToolOutput result;
  std::array<char, 16384> chunk;
  // The output is read to its end before wait is called. The other way round, a tool that fills
  // the pipe would block on writing while this side blocks on waiting. A read error ends the loop
  // like the end of output does, keeping what was read so far.
  while (true) {
    auto got = process->readOutput(chunk);
    if (!got || *got == 0) break;
    result.output.append(chunk.data(), *got);
  }
  result.exitCode = process->wait();
  return result;
}

std::vector<std::string> isolatedToolEnvironment(const std::string& home) {
  const std::string cache = pn::join(home, "cache");
  const std::string config = pn::join(home, "config");
  // The results are dropped, so a folder that could not be made is not reported from here.
  for (const std::string& dir : {home, cache, config}) (void)platform::createDirectories(dir);
  std::vector<std::string> env;
  for (const std::string& entry : platform::environmentList()) {
    // Tools honour these variables for plain HTTP, so a proxy set on the machine could otherwise
    // catch the requests meant for the loopback server.
    if (!isProxyVariable(entry)) env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CACHE_HOME=" + cache);
  env.push_back("XDG_CONFIG_HOME=" + config);
#ifdef _WIN32
  env.push_back("USERPROFILE=" + home);
  env.push_back("APPDATA=" + config);
  env.push_back("LOCALAPPDATA=" + cache);
#endif
  return env;
}

// Two generated inputs of equal length, picture and tone, are encoded into one file; 3 seconds at
// 15 frames a second make 45 frames. The pixel format is named because testsrc delivers RGB, for
// which libx264 would pick 4:4:4, a profile many players cannot decode. 4:2:0 in turn needs an
// even width and height. The title is a single argument, so spaces in it need no quoting.
Result<void> makePlainMp4(const std::string& folder, const std::string& name,
                          const ClipOptions& options) {
  const std::string seconds = std::to_string(options.seconds);
  return runFfmpeg(
      {"-f",
       "lavfi",
       "-i",
       "testsrc=size=" + lavfiSize(options.width, options.height) + ":rate=15:duration=" + seconds,
       "-f",
       "lavfi",
       "-i",
       "sine=frequency=440:duration=" + seconds,
       "-c:v",
       "libx264",
       "-preset",
       "ultrafast",
       "-pix_fmt",
       "yuv420p",
       "-c:a",
       "aac",
       "-b:a",
       "64k",
       "-shortest",
       "-metadata",
       "title=" + options.title,
       "-movflags",
       "+faststart",
       pn::join(folder, name)});
}

// The cost lies in the sound alone: 300 seconds mean just 300 frames of 16x16. At 16 kbit/s a
// minute of audio is about 120 kB, which accounts for nearly all of the file.
Result<void> makeLongAudioClip(const std::string& folder, const std::string& name, int seconds) {
  const std::string length = std::to_string(seconds);
  return runFfmpeg({"-f",         "lavfi",
                    "-i",         "color=c=blue:size=16x16:rate=1:duration=" + length,
                    "-f",         "lavfi",
                    "-i",         "sine=frequency=330:sample_rate=22050:duration=" + length,
                    "-c:v",       "libx264",
                    "-preset",    "ultrafast",
                    "-pix_fmt",   "yuv420p",
                    "-c:a",       "aac",
                    "-b:a",       "16k",
                    "-ac",        "1",
                    "-shortest",  "-movflags",
                    "+faststart", pn::join(folder, name)});
}

Result<HlsSet> makeHlsSet(const std::string& folder, const std::string& subfolder) {
  const std::string dir = pn::join(folder, subfolder);
  if (auto made = platform::createDirectories(dir); !made) return fail(made.error().message);
  HlsSet set;
  set.master = subfolder + "/master.m3u8";
  // These numbers drive the encoding loop and give the stems "v360" and "v240". The master
  // playlist and the stem list further down spell the same names out, so a new height has to be
  // added there too.
  set.heights = {360, 240};

  // Segment names are written into the playlists as given, so ffmpeg runs
  // with names relative to the playlist's own folder.
  auto hls = [&](std::vector<std::string> input, const std::string& stem) -> Result<void> {
    // The caller's list holds the input and the codec options. The HLS options and the playlist
    // path must follow it, because ffmpeg applies options to the next file named.
    std::vector<std::string> args = std::move(input);
    const std::vector<std::string> output = {"-f",
                                             "hls",
                                             "-hls_time",
                                             "2",
                                             "-hls_playlist_type",
                                             "vod",
                                             "-hls_segment_filename",
                                             pn::join(dir, stem + "_%03d.ts"),
                                             pn::join(dir, stem + ".m3u8")};
    args.insert(args.end(), output.begin(), output.end());
    return runFfmpeg(args);
  };
  for (int height : set.heights) {
    // Multiplying first keeps the integer division exact: 360 * 4 / 3 is 480 and 240 * 4 / 3 is
    // 320, the widths the master playlist states.
    const int width = height * 4 / 3;
    // A segment can only begin at a keyframe. "-g 15" at 15 frames a second puts one at each
    // second, so the 4 second clip splits into two segments of 2 seconds. The encoder's default
    // distance of 250 frames is longer than the whole clip of 60.
    auto made = hls(
        {"-f", "lavfi", "-i", "testsrc=size=" + lavfiSize(width, height) + ":rate=15:duration=4",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-an"},
        "v" + std::to_string(height));
    if (!made) return fail(made.error().message);
  }
  if (auto made = hls({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-vn", "-c:a", "aac",
                       "-b:a", "64k"},
                      "audio");
      !made) {
    return fail(made.error().message);
  }

  // Both video entries name the group "aud", which ties them to the separate sound playlist. The
  // URIs have no subfolder, since they are resolved against the master playlist's own location.
  // BANDWIDTH is a fixed label, not a measured rate, and yt-dlp derives the format names "400" and
  // "200" from it.
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-VERSION:3\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
      "DEFAULT=YES,AUTOSELECT=YES,URI=\"audio.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=480x360,"
      "CODECS=\"avc1.42c01e,mp4a.40.2\",AUDIO=\"aud\"\n"
      "v360.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=320x240,"
      "CODECS=\"avc1.42c015,mp4a.40.2\",AUDIO=\"aud\"\n"
      "v240.m3u8\n";
  if (auto written = platform::writeFile(pn::join(dir, "master.m3u8"), master); !written) {
    return fail(written.error().message);
  }
  // These paths start at folder, unlike the URIs in the master playlist, and are joined with "/"
  // because they end up in URLs.
  for (const char* stem : {"v360", "v240", "audio"}) {
    set.playlists.push_back(subfolder + "/" + stem + ".m3u8");
  }
  return set;
}

// One second at one frame a second is a single picture, and "-frames:v 1" holds the output to
// that.
Result<void> makeCoverImage(const std::string& folder, const std::string& name) {
  return runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1:duration=1", "-frames:v", "1",
                    pn::join(folder, name)});
}

Result<void> makeVideoPage(const std::string& folder, const std::string& pageName,
                           const VideoPage& page) {
  const std::string title = escaped(page.title);
  const std::string uploader = escaped(page.uploader);
  const std::string thumbnail = escaped(page.thumbnailUrl);
  // The duration is only stated, not read from the video: 3 becomes "PT3S", the ISO 8601 form
  // schema.org uses.
  const std::string html =
      "<!DOCTYPE html>\n<html><head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      title +
      "</title>\n"
      "<meta property=\"og:title\" content=\"" +
      title +
      "\">\n"
      "<meta property=\"og:image\" content=\"" +
      thumbnail +
      "\">\n"
      "<script type=\"application/ld+json\">\n"
      "{\"@context\": \"https://schema.org\", \"@type\": \"VideoObject\", "
      "\"name\": \"" +
      title +
      "\", "
      "\"author\": {\"@type\": \"Person\", \"name\": \"" +
      uploader +
      "\"}, "
      "\"duration\": \"PT" +
      std::to_string(page.durationSeconds) +
      "S\", "
      "\"uploadDate\": \"2023-01-01\", "
      "\"thumbnailUrl\": \"" +
      thumbnail +
      "\", "
      "\"contentUrl\": \"" +
      escaped(page.videoUrl) +
      "\"}\n"
      "</script>\n</head><body><h1>" +
      title + "</h1></body></html>\n";
  if (auto written = platform::writeFile(pn::join(folder, pageName), html); !written) {
    return fail(written.error().message);
  }
  return {};
}

Result<std::string> makeCodecChoiceSet(const std::string& folder, const std::string& subfolder) {
  const std::string dir = pn::join(folder, subfolder);
  if (auto made = platform::createDirectories(dir); !made) return fail(made.error().message);
  // The length of 2 seconds here and in sound must agree with the "PT2S" of the manifest.
  const auto picture = [](int width, int height) {
    return std::vector<std::string>{
        "-f", "lavfi", "-i", "testsrc=size=" + lavfiSize(width, height) + ":rate=15:duration=2",
        "-an"};
  };
  const auto sound =
      std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-vn"};
  struct File {
    std::vector<std::string> input;
    std::vector<std::string> codec;
    std::string name;
  };
  const std::vector<File> files = {
      {picture(320, 240),
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
       "v240_h264.mp4"},
      {picture(320, 240),
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "200k"},
       "v240_vp9.webm"},
      {picture(480, 360),
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "300k"},
       "v360_vp9.webm"},
      {sound, {"-c:a", "aac", "-b:a", "64k"}, "a_aac.m4a"},
      {sound, {"-c:a", "libopus", "-b:a", "96k"}, "a_opus.webm"},
  };
  // Input, codec options and output path are joined in the order ffmpeg needs, the path last.
  for (const auto& file : files) {
    std::vector<std::string> args = file.input;
    args.insert(args.end(), file.codec.begin(), file.codec.end());
    args.push_back(pn::join(dir, file.name));
    if (auto made = runFfmpeg(args); !made) return fail(made.error().message);
  }
  // size brings its own trailing space, so sound can pass an empty string and the attributes still
  // stay apart.
  const auto representation = [](const std::string& id, const std::string& type,
                                 const std::string& codecs, const std::string& size,
                                 const std::string& file) {
    return "<Representation id=\"" + id + "\" mimeType=\"" + type + "\" codecs=\"" + codecs +
           "\" " + size + "bandwidth=\"100000\"><BaseURL>" + file + "</BaseURL></Representation>\n";
  };
  // Every representation claims the same bandwidth, so that number gives no reason to prefer one;
  // codec and picture size remain. Each BaseURL must match a name in the files list above.
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
      "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period>\n"
      "<AdaptationSet contentType=\"video\">\n" +
      representation("h264-240", "video/mp4", "avc1.64000d", "width=\"320\" height=\"240\" ",
                     "v240_h264.mp4") +
      representation("vp9-240", "video/webm", "vp09.00.10.08", "width=\"320\" height=\"240\" ",
                     "v240_vp9.webm") +
      representation("vp9-360", "video/webm", "vp09.00.21.08", "width=\"480\" height=\"360\" ",
                     "v360_vp9.webm") +
      "</AdaptationSet>\n<AdaptationSet contentType=\"audio\">\n" +
      representation("aac", "audio/mp4", "mp4a.40.2", "", "a_aac.m4a") +
      representation("opus", "audio/webm", "opus", "", "a_opus.webm") +
      "</AdaptationSet>\n</Period>\n</MPD>\n";
  if (auto written = platform::writeFile(pn::join(dir, "manifest.mpd"), manifest); !written) {
    return fail(written.error().message);
  }
  return subfolder + "/manifest.mpd";
}

// baseUrl is put in front of the names by plain concatenation, so it must end with a slash. The
// clip and the page both rely on their default length of 3 seconds; changing one alone would make
// the page state a wrong duration.
Result<MediaSet> makeMediaSet(const std::string& folder, const std::string& baseUrl) {
  MediaSet set;
  if (auto made = makePlainMp4(folder, set.plainMp4); !made) return fail(made.error().message);
  if (auto made = makeCoverImage(folder, set.cover); !made) return fail(made.error().message);
  VideoPage page;
  page.videoUrl = baseUrl + set.plainMp4;
  page.thumbnailUrl = baseUrl + set.cover;
  if (auto made = makeVideoPage(folder, set.page, page); !made) return fail(made.error().message);
  auto hls = makeHlsSet(folder);
  if (!hls) return fail(hls.error().message);
  set.hls = std::move(*hls);
  return set;
}

}  // namespace orl::test
