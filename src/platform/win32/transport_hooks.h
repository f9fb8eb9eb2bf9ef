#pragma once
// Where a transport other than the system's is applied: a proxy and an
// authority of the caller's choosing (HttpsTransport). Only the test-only
// library installs the code that applies one (platform/testing/
// test_transport.h); without it a request that names one is refused, so the
// shipped program holds no way to accept an authority the system does not.

#include <windows.h>

#include <atomic>

#include <winhttp.h>

#include "common/result.h"
#include "platform/https_client.h"

namespace orl::platform {

struct TransportHooks {
  // An asynchronous session whose requests go through transport's proxy;
  // null when it cannot be opened.
  HINTERNET (*openSession)(const HttpsTransport& transport, const wchar_t* agent);
  // Before the request is sent.
  Result<void> (*prepareRequest)(HINTERNET request, const HttpsTransport& transport);
  // Once the answer's head is in, before it is read.
  Result<void> (*checkServer)(HINTERNET request, const HttpsTransport& transport);
};

inline std::atomic<const TransportHooks*> installedTransportHooks{nullptr};

}  // namespace orl::platform
