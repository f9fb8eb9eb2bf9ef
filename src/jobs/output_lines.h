#pragma once
// What one line of yt-dlp's output means for a job: progress, a
// post-processing step, the file being written, or an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orl::jobs {

struct ProgressLine {
  double percent = 0;
  std::string speed;
  std::string eta;
  std::int64_t downloadedBytes = 0;
  std::int64_t totalBytes = 0;
};

struct PostProcessingLine {
  std::string stage;  // the stage text the page shows
};

struct DestinationLine {
  std::string name;  // the file name without its extension
};

struct ErrorLine {
  std::string text;  // what follows "ERROR:"
};

using OutputLine =
    std::variant<std::monostate, ProgressLine, PostProcessingLine, DestinationLine, ErrorLine>;

// Classifies one line as read (without its line feed); monostate when it
// means nothing for the job.
OutputLine classifyLine(std::string_view raw);

// The text after "ERROR:" (any letter case) and the white space behind it,
// when the line begins so.
std::optional<std::string> errorLineText(std::string_view line);

// The part after the last slash or backslash, without the extension (from
// the last dot of that part).
std::string fileNameWithoutExtension(std::string_view path);

// Cuts a byte stream into lines at line feeds (the line feed not included).
// A line longer than maxLine is dropped whole; its bytes are still consumed,
// so the writer can always finish.
class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view)>;
  explicit LineSplitter(OnLine onLine, std::size_t maxLine = 1048576)
      : onLine_(std::move(onLine)), maxLine_(maxLine) {}

  void feed(std::string_view bytes);
  // The last line when the stream did not end with a line feed.
  void finish();

 private:
  OnLine onLine_;
  std::size_t maxLine_;
  std::string pending_;
  bool tooLong_ = false;  // dropping until the next line feed
};

}  // namespace orl::jobs
