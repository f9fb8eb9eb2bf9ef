// Checking the signature of a release's checksum file against gpgv on the
// same files, in alternating rounds of one run: a file the size of yt-dlp's
// SHA2-256SUMS (about 6 KB) signed by a 4096-bit RSA key that gpg makes
// here, like yt-dlp's release key. Ours reads both files and the armoured
// key and checks the signature, as the program does; gpgv is started as a
// process each time, since that is how a person checks (its start counts).
// Goal: not slower than gpgv.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/hex.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "setup/openpgp_signature.h"
#include "support/test_support.h"

namespace orl::bench {
namespace {

constexpr int kRounds = 40;

// Runs a program to its end with GNUPGHOME set; its exit code.
int run(const std::string& home, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> environment = platform::environmentList();
  environment.push_back("GNUPGHOME=" + home);
  auto process =
      platform::startProcess(program, args, {.hidden = true, .environment = environment});
  if (!process) {
    std::fprintf(stderr, "signature_bench: %s: %s\n", program.c_str(),
                 process.error().message.c_str());
    std::exit(1);
  }
  return process->wait();
}

void runOrExit(const std::string& home, const std::string& program,
               const std::vector<std::string>& args) {
  if (run(home, program, args) != 0) {
    std::fprintf(stderr, "signature_bench: %s failed\n", program.c_str());
    run(home, "gpgconf", {"--kill", "all"});
    std::exit(1);
  }
}

// "digest  name" lines like a release's checksum file, about 6 KB.
std::string checksumFile() {
  std::string text;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "yt-dlp_release_file_" + std::to_string(i);
    text += toHex(platform::sha256(name)) + "  " + name + "\n";
  }
  return text;
}

int benchmark() {
  test::TempDir dir;
  const std::string home = dir / "gnupg";
  if (!platform::createDirectories(home, 0700)) return 1;
  const std::string data = dir / "SHA2-256SUMS";
  const std::string signature = dir / "SHA2-256SUMS.sig";
  if (!platform::writeFile(data, checksumFile())) return 1;
  const std::vector<std::string> batch = {"--batch",  "--quiet",      "--pinentry-mode",
                                          "loopback", "--passphrase", ""};
  const auto gpg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), batch.begin(), batch.end());
    runOrExit(home, "gpg", args);
  };
  gpg({"--quick-gen-key", "Release <release@example.org>", "rsa4096", "sign", "never"});
  gpg({"--output", dir / "key.pgp", "--export", "release@example.org"});
  gpg({"--armor", "--output", dir / "key.asc", "--export", "release@example.org"});
  gpg({"--digest-algo", "SHA512", "--output", signature, "--detach-sign", data});
  run(home, "gpgconf", {"--kill", "all"});

  const auto ours = [&] {
    const auto start = Clock::now();
    const auto text = platform::readFile(data, 1 << 20);
    const auto signatureText = platform::readFile(signature, 1 << 20);
    const auto keyText = platform::readFile(dir / "key.asc", 1 << 20);
    const auto key = setup::readOpenPgpKey(keyText.value_or(""));
    if (!text || !signatureText || !key ||
        !setup::verifyDetachedSignature(*text, *signatureText, *key)) {
      std::fprintf(stderr, "signature_bench: our check failed\n");
      std::exit(1);
    }
    return microseconds(Clock::now() - start);
  };
  const std::vector<std::string> gpgvArgs = {"--keyring", dir / "key.pgp", signature, data};
  const auto gpgv = [&] {
    const auto start = Clock::now();
    runOrExit(home, "gpgv", gpgvArgs);
    return microseconds(Clock::now() - start);
  };

  ours();
  gpgv();
  std::vector<double> oursUs, gpgvUs;
  for (int i = 0; i < kRounds; ++i) {
    oursUs.push_back(ours());
    gpgvUs.push_back(gpgv());
  }
  const double ratio = median(oursUs) / median(gpgvUs);
  std::printf("signature_check_rsa4096_6KB_ms orlinde=%.3f gpgv=%.3f ratio=%.3f goal<=1 %s\n",
              median(oursUs) / 1000, median(gpgvUs) / 1000, ratio, ratio <= 1 ? "met" : "NOT met");
  std::printf("signature_check_rsa4096_6KB_p90_ms orlinde=%.3f gpgv=%.3f rounds=%d\n",
              percentile(oursUs, 0.9) / 1000, percentile(gpgvUs, 0.9) / 1000, kRounds);
  return 0;
}

}  // namespace
}  // namespace orl::bench

int main() { return orl::bench::benchmark(); }
