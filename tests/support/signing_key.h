#pragma once
// Throwaway OpenPGP keys for the tests, made with Debian's gpg once per
// process in a folder removed at exit, and detached signatures by them:
// what yt-dlp's maintainers make for each release, made here by a key the
// test build is told to trust.

#include <string>

#include "common/result.h"

namespace orl::test {

class SigningKey {
 public:
  // The key the tests trust, and another one that signed nothing they trust.
  // Each is made at its first use (a few seconds); an error when gpg is
  // missing or fails.
  static Result<const SigningKey*> trusted();
  static Result<const SigningKey*> stranger();

  // The armoured public key, as a file and as text.
  const std::string& publicKeyFile() const { return publicKeyFile_; }
  std::string publicKey() const;
  // A detached signature of data with SHA-256, binary (as yt-dlp publishes
  // it) or armoured.
  Result<std::string> sign(const std::string& data, bool armoured = false) const;

 private:
  SigningKey() = default;
  static Result<const SigningKey*> make(const std::string& name);

  std::string fingerprint_;
  std::string publicKeyFile_;
};

}  // namespace orl::test
