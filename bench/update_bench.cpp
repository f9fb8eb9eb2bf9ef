// The update to yt-dlp's newest release through the test build on
// loopback, beside what a person would run by hand in the same run. Each
// round offers a newer release: the latest-release redirect, a checksum
// file signed by a key made here (which the test build is told to trust)
// and a 24 MiB program (the stand-in padded to the real release's size, so
// it still answers --version). Ours is the whole POST /api/update: find the
// release, fetch the checksum file and its signature, check the signature,
// download and verify the program, run it for its version and swap it in.
// By hand: curl reading where the latest release leads and fetching the
// three files, gpgv checking the signature and sha256sum the program.
// Goal: at most 1.2 times the time by hand.
//
//   update_bench <orlinde-test> <fake_ytdlp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/hex.h"
#include "job_server.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "support/download_sources_file.h"
#include "support/https_server.h"
#include "support/signing_key.h"
#include "support/test_support.h"
#include "tool_files.h"

namespace orl::bench {
namespace {

constexpr int kRounds = 8;
constexpr std::size_t kReleaseSize = 24u << 20;
const std::string kReleases = "/yt-dlp/yt-dlp/releases/";

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T orDie(Result<T> result, const std::string& what) {
  if (!result) die(what + ": " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The stand-in padded to the release's size, ending with the version it
// reports.
std::string releaseReporting(const std::string& standIn, const std::string& version) {
  const std::string trailer = "\nORL-FAKE-VERSION " + version + "\n";
  std::string release = standIn;
  release.resize(kReleaseSize - trailer.size(), '\0');
  return release + trailer;
}

int run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_bench <orlinde-test> <fake_ytdlp>\n");
    return 2;
  }
  killServersOnSignals();
  try {
    test::TempDir dir;
    test::HttpsTestServer releases;
    const auto* key = orDie(test::SigningKey::trusted(), "making the signing key");
    const std::string keyring = dir / "keyring.gpg";
    timedCommand("gpg --batch --yes --dearmor -o " + keyring + " " + key->publicKeyFile());
    const std::string standIn =
        orDie(platform::readFile(argv[2], 64 << 20), "reading the stand-in");
    const auto transport = releases.transport();
    const std::string sources = dir / "sources.txt";
    orDie(platform::writeFile(sources, test::downloadSourcesText(transport, {}) + "release-key " +
                                           key->publicKeyFile() + "\n"),
          "writing the sources");
    auto server = orDie(
        JobServer::start(argv[1], standInTools(argv[2]), {"ORL_TEST_DOWNLOAD_SOURCES=" + sources}),
        "starting " + std::string(argv[1]));
    auto api = orDie(ApiClient::open(server->token), "connecting");

    const std::string curl = "curl -sS --fail --proxy http://" + transport.proxy + " --cacert " +
                             transport.trustedCertificateFile;
    std::vector<double> ours, baseline;
    for (int round = 1; round <= kRounds; ++round) {
      // Each round's release is newer than the one the last round installed.
      const std::string version = "2026.12.01." + std::to_string(round);
      const std::string folder = dir / version;
      orDie(platform::createDirectories(folder), "making " + folder);
      const std::string program = folder + "/yt-dlp_linux";
      const std::string release = releaseReporting(standIn, version);
      orDie(platform::writeFile(program, release, 0755), "writing the release");
      const std::string sums = toHex(platform::sha256(release)) + "  yt-dlp_linux\n";
      const std::string signature = orDie(key->sign(sums), "signing");
      const std::string downloads = kReleases + "download/" + version + "/";
      releases.route(kReleases + "latest",
                     test::HttpsTestServer::redirect(
                         "https://github.com/yt-dlp/yt-dlp/releases/tag/" + version));
      releases.route(downloads + "SHA2-256SUMS", {.body = sums});
      releases.route(downloads + "SHA2-256SUMS.sig", {.body = signature});
      releases.route(downloads + "yt-dlp_linux", {.file = program});

      const auto begin = Clock::now();
      const auto answer = orDie(api.post("/api/update", "{}"), "POST /api/update");
      ours.push_back(milliseconds(Clock::now() - begin));
      if (answer.body.find(version + ", the newest verified release, is installed") ==
          std::string::npos) {
        die("the update did not install " + version + ": " + answer.body);
      }

      const std::string byHand = folder + "/by-hand";
      const std::string base = "https://github.com" + downloads;
      baseline.push_back(timedCommand(
          "mkdir -p " + byHand + " && cd " + byHand + " && location=$(" + curl +
          " -o /dev/null -w '%{redirect_url}' https://github.com" + kReleases +
          "latest) && tag=${location##*/} && test \"$tag\" = " + version + " && " + curl +
          " -o SHA2-256SUMS " + base + "SHA2-256SUMS -o SHA2-256SUMS.sig " + base +
          "SHA2-256SUMS.sig -o yt-dlp_linux " + base + "yt-dlp_linux && gpgv --keyring " + keyring +
          " SHA2-256SUMS.sig SHA2-256SUMS 2>/dev/null && sha256sum -c SHA2-256SUMS"));
      (void)platform::removeFile(program);
    }
    const double ratio = median(ours) / median(baseline);
    std::printf(
        "update_to_newest_24MiB orlinde_ms=%.0f baseline_ms=%.0f ratio=%.2f (goal <= 1.20: %s) "
        "rounds=%d\n",
        median(ours), median(baseline), ratio, ratio <= 1.2 ? "met" : "NOT met", kRounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main(int argc, char** argv) { return orl::bench::run(argc, argv); }
