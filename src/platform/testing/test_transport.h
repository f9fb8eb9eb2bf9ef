#pragma once
// Lets the HTTPS client use the transport a test names (HttpsTransport: a
// loopback CONNECT proxy, and a test authority trusted in place of the
// system's), so that tests reach a loopback server under real host names.
// Only the tests and the test build of the program call it; the shipped
// program links none of this code and refuses such a transport.

namespace orl::platform {

void allowTestTransport();

}  // namespace orl::platform
