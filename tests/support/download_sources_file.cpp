#include "support/download_sources_file.h"

#include "common/hex.h"
#include "platform/digest.h"

namespace orl::test {

std::string downloadSourcesText(
    const platform::HttpsTransport& transport,
    const std::vector<std::pair<std::string, std::string>>& addressAndBytes) {
  std::string text = "proxy " + transport.proxy + "\nca " + transport.trustedCertificateFile + "\n";
  for (const auto& [address, bytes] : addressAndBytes) {
    text += "pin " + address + " " + toHex(platform::sha256(bytes)) + "\n";
  }
  return text;
}

}  // namespace orl::test
