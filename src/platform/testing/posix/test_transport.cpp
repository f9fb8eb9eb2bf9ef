#include "platform/testing/test_transport.h"

#include <string>

#include "platform/posix/transport_hooks.h"

namespace orl::platform {
namespace {

Result<void> configure(const CurlLibrary& curl, CURL* handle, const HttpsTransport& transport) {
  if (!transport.proxy.empty()) {
    const std::string proxy = "http://" + transport.proxy;
    curl.easySetopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl.easySetopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (!transport.trustedCertificateFile.empty()) {
    curl.easySetopt(handle, CURLOPT_CAINFO, transport.trustedCertificateFile.c_str());
    curl.easySetopt(handle, CURLOPT_CAPATH, nullptr);
  }
  return {};
}

constexpr TransportHooks kHooks{.configure = configure};

}  // namespace

void allowTestTransport() { installedTransportHooks.store(&kHooks); }

}  // namespace orl::platform
