/*
 * Calls the job handlers directly, without a server, and checks the status and exact body of their
 * answers. call() builds a JSON POST request, and list() reads the queue back through the jobs
 * handler. Both work on the fixture's one AppContext, so a test can send a request and then see
 * what it did to the queue. A refused download must leave nothing there.
 */
#include "server/job_routes.h"

#include <gtest/gtest.h>

#include "server/app_context.h"
#include "support/fake_request.h"

namespace orl::server {
namespace {

struct Answer {
  unsigned status;
  std::string body;
};

// The context has no runner (start-up wires it), so accepted jobs stay
// queued; the context ends their workers when it goes.
struct JobRoutesFixture : ::testing::Test {
  server::AppContext app;

  // The caller picks the handler, so the path only fills in the request and routes nothing. That
  // is why one made-up path can serve three handlers below.
  Answer call(const http::Handler& handler, const std::string& path, const std::string& body) {
    auto req = test::makeRequest("POST", path, {{"Content-Type", "application/json"}}, body);
    http::Response res;
    handler(req, res);
    return {res.status, res.body};
  }
  Answer download(const std::string& body) {
    return call(downloadHandler(app), "/api/download", body);
  }
  Answer list() {
    auto req = test::makeRequest("GET", "/api/jobs");
    http::Response res;
    jobsHandler(app)(req, res);
    return {res.status, res.body};
  }
};

// The sentence goes in unescaped, so it must hold no quotes or backslashes. The line feed is part
// of the expected body.
std::string error(std::string_view sentence) {
  return R"({"error":")" + std::string(sentence) + "\"}\n";
}

TEST_F(JobRoutesFixture, DownloadChecksInOrder) {
  const std::string link = "Paste a full link that starts with http:// or https://";
  const std::string range = "One or more download options are out of range.";
  const std::string selector = "Unsupported format selector.";
  const std::string url = R"("url":"https://example.com/v")";
  // A body that cannot be read gets the link sentence too, and so does a height given as text or
  // as 720.5. Lengths come before content: the thumbnail of 18 + 8180 bytes is out of range, not
  // an invalid URL. The 65 letters of the long format would be allowed one by one; only their
  // number is too high.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"not json", link},
      {R"({"url":"ftp://example.com/v","mode":"video"})", link},
      {R"({"url":"https://user@example.com/v","mode":"video"})", link},
      {"{" + url + R"(,"mode":"video","height":"720"})", link},
      {"{" + url + R"(,"mode":"video","height":720.5})", link},
      {"{" + url + R"(,"mode":"audio"})", "Unsupported download mode."},
      {"{" + url + R"(})", "Unsupported download mode."},
      {"{" + url + R"(,"mode":"video","height":-1})", range},
      {"{" + url + R"(,"mode":"video","height":4321})", range},
      {"{" + url + R"(,"mode":"video","format":")" + std::string(65, 'b') + "\"}", range},
      {"{" + url + R"(,"mode":"video","title":")" + std::string(2049, 't') + "\"}", range},
      {"{" + url + R"(,"mode":"video","thumb":"https://i.example/)" + std::string(8180, 'p') +
           "\"}",
       range},
      {"{" + url + R"(,"mode":"video","thumb":"javascript:alert"})", "Invalid thumbnail URL."},
      {"{" + url + R"(,"mode":"video","format":"best video"})", selector},
      {"{" + url + R"(,"mode":"video","format":"best\"x"})", selector},
      {"{" + url + R"(,"mode":"video","format":"best;rm"})", selector},
      {"{" + url + R"(,"mode":"video","format":" best"})", selector},
  };
  for (const auto& [body, sentence] : refused) {
    const Answer a = download(body);
    // Some bodies are thousands of bytes long, so a failure shows just the first 80.
    EXPECT_EQ(a.status, 400u) << body.substr(0, 80);
    EXPECT_EQ(a.body, error(sentence)) << body.substr(0, 80);
  }
  EXPECT_EQ(list().body, "[]\n") << "nothing refused was queued";
}

TEST_F(JobRoutesFixture, AcceptedDownloadsAreQueuedWithTheirLabels) {
  struct Case {
    std::string body;
    std::string title;
    std::string quality;
  };
  // Without a title, the link stands in for it, with the spaces around it removed. For the
  // quality, mp3 goes before everything else, then a format, then the height: mp3 with a format
  // and 720 is "MP3 audio", and a format with 4320 shows the format. A height of 0 or none means
  // best quality. 4320 and 64 letters are the largest values accepted.
  const std::vector<Case> cases = {
      {R"({"url":"  https://example.com/a  ","mode":"video","height":720})",
       "https://example.com/a", "720p"},
      {R"({"url":"https://example.com/b","mode":"video","height":0,"title":"Clip"})", "Clip",
       "Best quality"},
      {R"({"url":"https://example.com/c","mode":"video","height":4320,"format":")" +
           std::string(64, 'b') + "\"}",
       "https://example.com/c", "Format " + std::string(64, 'b')},
      {R"({"url":"https://example.com/d","mode":"mp3","format":"bestaudio","height":720})",
       "https://example.com/d", "MP3 audio"},
      {R"({"url":"https://example.com/e","mode":"video","thumb":"https://i.example/t.jpg"})",
       "https://example.com/e", "Best quality"},
  };
  std::int64_t expectedId = 1;
  for (const auto& c : cases) {
    const Answer a = download(c.body);
    ASSERT_EQ(a.status, 200u) << c.body << a.body;
    // A fresh context numbers its jobs from 1, and the expected id moves on once per accepted
    // body.
    EXPECT_EQ(a.body, R"({"id":)" + std::to_string(expectedId++) + "}\n");
  }
  const auto jobs = nlohmann::json::parse(list().body);
  ASSERT_EQ(jobs.size(), cases.size());
  // The list keeps the order in which the jobs were sent, so the index matches the case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(jobs[i]["title"], cases[i].title);
    EXPECT_EQ(jobs[i]["quality"], cases[i].quality);
    EXPECT_EQ(jobs[i]["status"], "queued");
  }
  EXPECT_EQ(jobs[0]["url"], "https://example.com/a");
  EXPECT_EQ(jobs[4]["thumb"], "https://i.example/t.jpg");
  EXPECT_EQ(app.jobs.activeJobs(), 5);
}

TEST_F(JobRoutesFixture, IdRoutesCheckTheId) {
  // An id of the wrong type is malformed, while a number outside 1 to 2147483647 is an invalid id.
  // The last case is the highest id allowed; no such job exists, and the answer is still ok.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":0})", error("Invalid job id.")},
      {R"({"id":-5})", error("Invalid job id.")},
      {R"({"id":2147483648})", error("Invalid job id.")},
      {R"({"id":"1"})", error("Malformed JSON request.")},
      {"{", error("Malformed JSON request.")},
      {R"({"id":2147483647})", "{\"ok\":true}\n"},
  };
  for (const auto& handler : {cancelJobHandler(app), retryJobHandler(app), removeJobHandler(app)}) {
    for (const auto& [body, expected] : cases) {
      const Answer a = call(handler, "/api/jobs/x", body);
      EXPECT_EQ(a.body, expected) << body;
      // The status follows from the expected body: 200 for an ok, 400 for an error sentence.
      EXPECT_EQ(a.status, expected.starts_with("{\"ok\"") ? 200u : 400u) << body;
    }
  }
}

TEST_F(JobRoutesFixture, RemoveAndClearLeaveActiveJobsAlone) {
  ASSERT_EQ(download(R"({"url":"https://example.com/a","mode":"video"})").status, 200u);
  // The answer is ok even though the active job stays, so only the count below shows that nothing
  // was removed.
  EXPECT_EQ(call(removeJobHandler(app), "/api/jobs/remove", R"({"id":1})").body, "{\"ok\":true}\n");
  EXPECT_EQ(call(clearJobsHandler(app), "/api/jobs/clear", "{}").body, "{\"ok\":true}\n");
  EXPECT_EQ(app.jobs.snapshot().size(), 1u);

  EXPECT_EQ(call(cancelJobHandler(app), "/api/jobs/cancel", R"({"id":1})").status, 200u);
  EXPECT_EQ(app.jobs.snapshot().front().status, "canceled");
  // The same request as before now takes the job out, because canceling has ended it.
  EXPECT_EQ(call(removeJobHandler(app), "/api/jobs/remove", R"({"id":1})").status, 200u);
  EXPECT_EQ(list().body, "[]\n");
}

}  // namespace
}  // namespace orl::server
