#pragma once
// The file the test build of the program reads from
// ORL_TEST_DOWNLOAD_SOURCES (tests/fixtures/orlinde_test_build.cpp): where
// setup and the update fetch from, and what they trust and pin.

#include <string>
#include <utility>
#include <vector>

#include "platform/https_client.h"

namespace orl::test {

// The text of the file: transport's proxy and authority, and each address
// pinned to the SHA-256 of the bytes given for it.
std::string downloadSourcesText(
    const platform::HttpsTransport& transport,
    const std::vector<std::pair<std::string, std::string>>& addressAndBytes);

}  // namespace orl::test
