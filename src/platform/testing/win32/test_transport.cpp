#include "platform/testing/test_transport.h"

#include <windows.h>

#include <string>

#include <wincrypt.h>

#include "platform/files.h"
#include "platform/win32/transport_hooks.h"
#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

constexpr std::uint64_t kMaxCertificateFile = 1 << 20;

std::unexpected<Error> requestFailed(const std::string& detail) {
  return fail("HTTPS request failed: " + detail);
}

struct CertificateContext {
  PCCERT_CONTEXT c = nullptr;
  ~CertificateContext() {
    if (c) CertFreeCertificateContext(c);
  }
};

// Every request goes through the loopback CONNECT proxy.
HINTERNET openSession(const HttpsTransport& transport, const wchar_t* agent) {
  if (transport.proxy.empty()) {
    return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  const auto proxy = win32::toWide(transport.proxy);
  if (!proxy) return nullptr;
  return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(),
                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

// The test authority is unknown to the system: WinHTTP is told to accept
// an authority it does not know (its host-name and date checks stay on),
// and checkServer then holds the server to that one authority.
Result<void> prepareRequest(HINTERNET request, const HttpsTransport& transport) {
  if (transport.trustedCertificateFile.empty()) return {};
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
    return requestFailed("could not set the security flags (error " +
                         std::to_string(GetLastError()) + ")");
  }
  return {};
}

// The server's certificate must be signed by the one authority of the
// file. Wine's chain engine does not keep to an exclusive root, so the
// signature is checked directly.
Result<void> checkServer(HINTERNET request, const HttpsTransport& transport) {
  const std::string& authorityFile = transport.trustedCertificateFile;
  if (authorityFile.empty()) return {};
  const std::string refused = "the server's certificate is not from the trusted test authority";
  auto pem = readFile(authorityFile, kMaxCertificateFile);
  if (!pem) return requestFailed("cannot read the trusted certificate " + authorityFile);
  DWORD derSize = 0;
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &derSize, nullptr, nullptr)) {
    return requestFailed("the trusted certificate " + authorityFile + " is not a PEM certificate");
  }
  std::string der(derSize, '\0');
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &derSize, nullptr, nullptr)) {
    return requestFailed("the trusted certificate " + authorityFile + " is not a PEM certificate");
  }
  CertificateContext authority{CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), derSize)};
  if (!authority.c) {
    return requestFailed("the trusted certificate " + authorityFile + " cannot be read");
  }

  CertificateContext server;
  DWORD size = sizeof(server.c);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server.c, &size) ||
      !server.c) {
    return requestFailed(refused);
  }

  // The authority's own signature on the server's certificate; a name
  // match alone would take any authority that calls itself the same.
  const bool signedByAuthority = CryptVerifyCertificateSignatureEx(
      0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
      const_cast<CERT_CONTEXT*>(server.c), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
      const_cast<CERT_CONTEXT*>(authority.c), 0, nullptr);
  if (!signedByAuthority) return requestFailed(refused);
  return {};
}

constexpr TransportHooks kHooks{
    .openSession = openSession, .prepareRequest = prepareRequest, .checkServer = checkServer};

}  // namespace

void allowTestTransport() { installedTransportHooks.store(&kHooks); }

}  // namespace orl::platform
