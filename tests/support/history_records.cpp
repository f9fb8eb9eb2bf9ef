#include "support/history_records.h"

#include "jobs/history_record.h"

namespace orl::test {

jobs::Job earlierJob(std::int64_t id, std::string_view status) {
  const std::string n = std::to_string(id);
  jobs::Job j;
  j.id = id;
  j.url = "https://www.example.com/watch?v=clip" + n;
  j.mode = id % 3 == 0 ? "mp3" : "video";
  j.title = "A clip of an earlier run, number " + n;
  j.thumb = "https://i.example.com/vi/clip" + n + "/hqdefault.jpg";
  j.quality = j.mode == "mp3" ? "MP3 audio" : "1080p";
  j.height = j.mode == "mp3" ? 0 : 1080;
  j.status = status;
  const bool done = status == jobs::status::done;
  j.stage = done ? "Finished" : "Downloading";
  j.percent = done ? 100 : 37.5;
  j.error = status == jobs::status::error ? "This video is unavailable or private." : "";
  j.file = done ? "/home/someone/Videos/" + j.title + (j.mode == "mp3" ? ".mp3" : ".mp4") : "";
  j.fileBytes = done ? 48'000'000 : 0;
  j.startedAt = 1797000000 + id * 60;
  j.endedAt = j.startedAt + 45;
  return j;
}

std::string historyOf(std::int64_t first, std::int64_t last) {
  std::string text;
  for (std::int64_t id = first; id <= last; ++id) {
    text +=
        jobs::historyLine(earlierJob(id, id % 2 == 0 ? jobs::status::error : jobs::status::done));
  }
  return text;
}

}  // namespace orl::test
