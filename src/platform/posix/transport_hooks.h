#pragma once
// Where a transport other than the system's is applied: a proxy and an
// authority of the caller's choosing (HttpsTransport). Only the test-only
// library installs the code that applies one (platform/testing/
// test_transport.h); without it a request that names one is refused, so the
// shipped program holds no way to trust another authority.

#include <atomic>

#include <curl/curl.h>

#include "common/result.h"
#include "platform/https_client.h"
#include "platform/posix/curl_library.h"

namespace orl::platform {

struct TransportHooks {
  // Sets handle's options for transport.
  Result<void> (*configure)(const CurlLibrary& curl, CURL* handle, const HttpsTransport& transport);
};

inline std::atomic<const TransportHooks*> installedTransportHooks{nullptr};

}  // namespace orl::platform
