// The update to yt-dlp's newest release through the test build and the
// loopback release server, which answers as github.com: the latest-release
// redirect, the release's checksum file and its signature made here by a
// key the test build trusts in place of yt-dlp's. The Update button, the
// once-a-day check at start, each refusal leaving the installed yt-dlp as
// it was, and the choice to keep the tested release.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "integration/installed_program.h"
#include "platform/digest.h"
#include "setup/newest_release.h"
#include "setup/tool_refresh.h"
#include "support/signing_key.h"

namespace orl::test {
namespace {

const std::string kNewest = "2026.12.01";
const std::string kReleases = "/yt-dlp/yt-dlp/releases/";

std::string sha256Hex(const std::string& bytes) { return toHex(platform::sha256(bytes)); }

// What the server offers as the newest release.
struct Offer {
  std::string version = kNewest;
  std::string asset;      // served as yt-dlp_linux
  std::string sums;       // SHA2-256SUMS; lists asset when left empty
  std::string signature;  // SHA2-256SUMS.sig; the trusted key's when left empty
};

class NewestRelease : public InstalledProgram {
 protected:
  void SetUp() override {
    InstalledProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto key = SigningKey::trusted();
    if (!key) GTEST_SKIP() << key.error().message;
    trusted = *key;
    ASSERT_TRUE(platform::removeFile(paths.preferencesFile));
    auto text = platform::readFile(sources, 1 << 20);
    ASSERT_TRUE(text);
    ASSERT_TRUE(
        platform::writeFile(sources, *text + "release-key " + trusted->publicKeyFile() + "\n"));
    // The installed yt-dlp is the tested release.
    writeScript("[version]\nprint 2026.10.26\n");
    newest = releaseReporting(kNewest);
  }

  // The stand-in yt-dlp as a release that reports version.
  static std::string releaseReporting(const std::string& version) {
    return standInProgram() + "\nORL-FAKE-VERSION " + version + "\n";
  }

  // A checksum file as yt-dlp publishes it, with asset's digest on our line.
  static std::string sumsListing(const std::string& asset) {
    return sha256Hex("macos") + "  yt-dlp_macos\n" + sha256Hex(asset) + "  " +
           setup::ytdlpAssetName() + "\n" + sha256Hex("windows") + "  yt-dlp_x86.exe\n";
  }

  void offer(Offer release) {
    if (release.asset.empty()) release.asset = newest;
    if (release.sums.empty()) release.sums = sumsListing(release.asset);
    if (release.signature.empty()) {
      auto signed_ = trusted->sign(release.sums);
      ASSERT_TRUE(signed_) << signed_.error().message;
      release.signature = *signed_;
    }
    releases.route(kReleases + "latest",
                   HttpsTestServer::redirect("https://github.com/yt-dlp/yt-dlp/releases/tag/" +
                                             release.version));
    const std::string folder = kReleases + "download/" + release.version + "/";
    releases.route(folder + "SHA2-256SUMS", {.body = release.sums});
    releases.route(folder + "SHA2-256SUMS.sig", {.body = release.signature});
    releases.route(folder + setup::ytdlpAssetName(), {.body = release.asset});
  }

  // Remembers a check made just now, so the start looks for nothing.
  void checkedJustNow() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_TRUE(platform::writeFile(paths.preferencesFile,
                                    R"({"ytdlpCheckedAt":)" + std::to_string(now) + "}"));
  }

  // Starts the program and waits until the start-up refresh has decided
  // and finished: downloads wait for it, so one that ends proves it.
  void startAndSettle() {
    startInstalled();
    const auto done = quickDownload();
    ASSERT_EQ(done["status"], "done") << done.dump();
    ASSERT_TRUE(waitFor([&] { return state()["updating"] == false; }));
  }

  std::size_t lookups() const {
    std::size_t count = 0;
    for (const auto& seen : releases.requests()) count += seen.target == kReleases + "latest";
    return count;
  }

  const SigningKey* trusted = nullptr;
  std::string newest;  // the newest release's file
};

TEST_F(NewestRelease, TheUpdateButtonInstallsTheNewestSignedRelease) {
  ASSERT_NO_FATAL_FAILURE(checkedJustNow());
  ASSERT_NO_FATAL_FAILURE(offer({}));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(lookups(), 0u) << "a check less than a day old is not repeated at start";
  auto before = state();
  EXPECT_EQ(before["ytdlp"], "2026.10.26");
  EXPECT_EQ(before["ytdlpRelease"], "tested");
  EXPECT_EQ(before["keepTestedYtdlp"], false);

  const auto answer = post("/api/update", "{}");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body,
            "{\"message\":\"yt-dlp 2026.12.01, the newest verified release, is installed.\","
            "\"version\":\"2026.12.01\"}\n");
  EXPECT_TRUE(installedYtdlp() == newest) << "the newest release is not in place";
  const auto after = state();
  EXPECT_EQ(after["ytdlp"], kNewest);
  EXPECT_EQ(after["ytdlpRelease"], "newer");
  EXPECT_TRUE(noWorkLeft());

  // Once it is in place, the next look finds nothing newer and fetches nothing.
  const std::size_t seen = releases.requests().size();
  const auto again = post("/api/update", "{}");
  EXPECT_EQ(again.body,
            "{\"message\":\"The installed yt-dlp 2026.12.01 is already the newest release.\","
            "\"version\":\"2026.12.01\"}\n");
  EXPECT_EQ(releases.requests().size(), seen + 1);
}

// Each refusal answers with its sentence and cause, and leaves the
// installed yt-dlp, its version and the bin folder exactly as they were.
TEST_F(NewestRelease, EachRefusalKeepsTheInstalledYtdlp) {
  auto stranger = SigningKey::stranger();
  if (!stranger) GTEST_SKIP() << stranger.error().message;
  ASSERT_NO_FATAL_FAILURE(checkedJustNow());
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  const std::string installed = installedYtdlp();

  const std::string sums = sumsListing(newest);
  auto signature = trusted->sign(sums);
  ASSERT_TRUE(signature);
  std::string flipped = *signature;
  flipped[flipped.size() - 9] ^= 0x01;
  auto strangers = (*stranger)->sign(sums);
  ASSERT_TRUE(strangers);
  const std::string older = releaseReporting("2026.09.01");
  const std::string notListed = sha256Hex(newest) + "  yt-dlp_linux_aarch64\n";
  std::string oversized = sumsListing(newest);
  while (oversized.size() <= setup::kChecksumFileLimit) oversized += sumsListing("padding");

  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string sentence;
    std::string cause;  // a part of the cause line
  };
  const std::vector<Case> cases = {
      {"a byte flipped in the signature", [&] { offer({.signature = flipped}); },
       setup::kNewestNotVerified, ""},
      {"a signature by another key", [&] { offer({.signature = *strangers}); },
       setup::kNewestNotVerified, ""},
      {"an older signed release offered as the newest", [&] { offer({.asset = older}); },
       setup::kNewestNotVerified, "reports itself as 2026.09.01"},
      {"a checksum file without our file", [&] { offer({.sums = notListed}); },
       setup::kNewestNotVerified, "does not list yt-dlp_linux"},
      {"a file that does not match its signed digest",
       [&] {
         offer({});
         releases.route(kReleases + "download/" + kNewest + "/yt-dlp_linux",
                        {.body = releaseReporting("2026.12.02")});
       },
       setup::kNewestNotVerified, "did not match the signed checksum file"},
      {"a checksum file over 64 KiB", [&] { offer({.sums = oversized}); },
       setup::kNewestNotVerified, "exceeds size limit"},
      {"a signed file that is no program", [&] { offer({.asset = "#!/bin/sh\necho hi\n"}); },
       setup::kNewestNotVerified, "not a valid Linux executable"},
      {"no latest release",
       [&] { releases.route(kReleases + "latest", {.status = 404, .body = "no"}); },
       setup::kNewestNotFound, "404"},
      {"a latest release that is no version",
       [&] {
         releases.route(
             kReleases + "latest",
             HttpsTestServer::redirect("https://github.com/yt-dlp/yt-dlp/releases/tag/nightly"));
       },
       setup::kNewestNotFound, "not named by a version"},
      {"a latest release of another project",
       [&] {
         releases.route(
             kReleases + "latest",
             HttpsTestServer::redirect("https://github.com/yt-dlp/yt-dlp/releases/tag/../../../x/y/"
                                       "releases/tag/2026.12.01"));
       },
       setup::kNewestNotFound, "led somewhere else"},
      {"a file that cannot be fetched",
       [&] {
         offer({});
         releases.route(kReleases + "download/" + kNewest + "/yt-dlp_linux", {.status = 404});
       },
       setup::kNewestNotDownloaded, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    const auto answer = post("/api/update", "{}");
    EXPECT_EQ(answer.status, 502);
    const auto error = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << answer.body;
    const std::string message = error.value("error", "");
    EXPECT_TRUE(message.starts_with(c.sentence + "\n")) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_TRUE(installedYtdlp() == installed) << "the installed yt-dlp was changed";
    const auto now = state();
    EXPECT_EQ(now["ytdlp"], "2026.10.26");
    EXPECT_EQ(now["updating"], false);
    EXPECT_TRUE(noWorkLeft());
  }
  // A latest release older than the installed one is no update at all.
  ASSERT_NO_FATAL_FAILURE(offer({.version = "2026.01.01", .asset = older}));
  const std::size_t seen = releases.requests().size();
  EXPECT_EQ(post("/api/update", "{}").body,
            "{\"message\":\"The installed yt-dlp 2026.10.26 is already the newest release.\","
            "\"version\":\"2026.10.26\"}\n");
  EXPECT_EQ(releases.requests().size(), seen + 1);
  EXPECT_TRUE(installedYtdlp() == installed);
}

// The start-up check runs at most once a day: a start without a check, or
// after one a day old, installs the newest release and remembers when; a
// start within the day asks nothing; one without a network changes and
// remembers nothing.
TEST_F(NewestRelease, TheStartUpCheckLooksOnceADay) {
  ASSERT_NO_FATAL_FAILURE(offer({}));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(lookups(), 1u);
  EXPECT_TRUE(installedYtdlp() == newest);
  const auto remembered = nlohmann::json::parse(
      platform::readFile(paths.preferencesFile, 4096).value_or(""), nullptr, false);
  ASSERT_TRUE(remembered.is_object());
  EXPECT_TRUE(remembered.contains("ytdlpCheckedAt"));
  instance.reset();

  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(lookups(), 1u) << "a second start on the same day looked again";
  instance.reset();

  const auto dayOld = remembered["ytdlpCheckedAt"].get<std::int64_t>() - 25 * 3600;
  ASSERT_TRUE(platform::writeFile(paths.preferencesFile,
                                  R"({"ytdlpCheckedAt":)" + std::to_string(dayOld) + "}"));
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(lookups(), 2u);
  EXPECT_TRUE(installedYtdlp() == newest);
  instance.reset();

  // No network: nothing answers where the proxy should be.
  ASSERT_TRUE(platform::removeFile(paths.preferencesFile));
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
  auto text = platform::readFile(sources, 1 << 20);
  ASSERT_TRUE(text && text->starts_with("proxy "));
  ASSERT_TRUE(platform::writeFile(sources, "proxy 127.0.0.1:1" + text->substr(text->find('\n'))));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(lookups(), 2u);
  EXPECT_TRUE(installedYtdlp() == olderYtdlp()) << "the installed yt-dlp was changed";
  EXPECT_FALSE(platform::pathExists(paths.preferencesFile)) << "a check without an answer counted";
  EXPECT_TRUE(noWorkLeft());
}

// Keeping the tested release re-installs the pinned file and asks for no
// newer one, at start and from the button.
TEST_F(NewestRelease, KeepingTheTestedReleaseInstallsThePinnedOneOnly) {
  ASSERT_NO_FATAL_FAILURE(checkedJustNow());
  ASSERT_NO_FATAL_FAILURE(offer({}));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(post("/api/preferences", R"({"keepTestedYtdlp":true})").body, "{\"ok\":true}\n");
  EXPECT_EQ(state()["keepTestedYtdlp"], true);
  serveRelease(/*held=*/false);

  const auto answer = post("/api/update", "{}");
  EXPECT_EQ(answer.body,
            "{\"message\":\"The pinned, verified yt-dlp release is installed.\","
            "\"version\":\"2026.10.26\"}\n");
  EXPECT_TRUE(installedYtdlp() == released);
  EXPECT_EQ(lookups(), 0u);
  instance.reset();

  // The choice is remembered: the next start re-installs the pinned release.
  ASSERT_TRUE(platform::writeFile(paths.ytdlp, olderYtdlp(), 0755));
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(state()["keepTestedYtdlp"], true);
  EXPECT_TRUE(installedYtdlp() == released);
  EXPECT_EQ(lookups(), 0u);
}

}  // namespace
}  // namespace orl::test
