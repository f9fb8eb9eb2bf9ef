#include "support/signing_key.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/files.h"
#include "support/test_support.h"

namespace orl::test {
namespace {

// The keyring's folder, removed when the process ends.
const TempDir& keyringFolder() {
  static const TempDir folder;
  return folder;
}

// Runs a gpg command line on the tests' keyring, its standard output going
// to outputFile (or nowhere); its status.
int gpg(const std::string& arguments, const std::string& outputFile = "/dev/null") {
  const std::string command = "gpg --homedir '" + keyringFolder().path() +
                              "' --batch --no-tty --pinentry-mode loopback --passphrase '' " +
                              arguments + " >'" + outputFile + "' 2>/dev/null";
  return std::system(command.c_str());
}

}  // namespace

Result<const SigningKey*> SigningKey::make(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SigningKey>> made;
  std::lock_guard lock(mutex);
  if (auto found = made.find(name); found != made.end()) return found->second.get();

  const std::string user = name + "@example.org";
  if (gpg("--quick-gen-key '" + user + "' rsa2048 sign never") != 0) {
    return fail("gpg could not make a key (is gnupg installed?)");
  }
  const std::string listing = keyringFolder() / (name + ".list");
  if (gpg("--with-colons --list-keys '" + user + "'", listing) != 0) {
    return fail("gpg could not list the key");
  }
  std::unique_ptr<SigningKey> key(new SigningKey);
  std::istringstream lines(platform::readFile(listing, 1 << 20).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fpr:")) {
      // fpr:::::::::<fingerprint>:
      const auto end = line.rfind(':', line.size() - 2);
      key->fingerprint_ = line.substr(end + 1, line.size() - end - 2);
      break;
    }
  }
  if (key->fingerprint_.empty()) return fail("gpg listed no fingerprint for the key");
  key->publicKeyFile_ = keyringFolder() / (name + ".asc");
  if (gpg("--armor --output '" + key->publicKeyFile_ + "' --export " + key->fingerprint_) != 0) {
    return fail("gpg could not export the key");
  }
  return (made[name] = std::move(key)).get();
}

Result<const SigningKey*> SigningKey::trusted() { return make("trusted"); }
Result<const SigningKey*> SigningKey::stranger() { return make("stranger"); }

std::string SigningKey::publicKey() const {
  return platform::readFile(publicKeyFile_, 1 << 20).value_or("");
}

Result<std::string> SigningKey::sign(const std::string& data, bool armoured) const {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string input = keyringFolder() / "signed-data";
  const std::string output = keyringFolder() / "signature";
  if (auto written = platform::writeFile(input, data); !written)
    return std::unexpected(written.error());
  (void)platform::removeFile(output);
  if (gpg(std::string(armoured ? "--armor " : "") + "--digest-algo SHA256 --local-user " +
          fingerprint_ + "! --output '" + output + "' --detach-sign '" + input + "'") != 0) {
    return fail("gpg could not sign");
  }
  auto signature = platform::readFile(output, 1 << 20);
  if (!signature) return std::unexpected(signature.error());
  return *signature;
}

}  // namespace orl::test
