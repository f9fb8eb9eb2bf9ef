#pragma once
// libcurl, loaded on the first HTTPS exchange instead of with the program.
// Loading it brings in its TLS, Kerberos and PKCS #11 libraries, whose
// start-up code runs at load: linked in, they made every start slower and
// the idle program half again as large, for a client only setup and the
// yt-dlp update use.

#include <curl/curl.h>

#include "common/result.h"

namespace orl::platform {

// The functions the exchange calls, with the types curl.h declares.
struct CurlLibrary {
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_multi_init) multiInit;
  decltype(&::curl_multi_add_handle) multiAddHandle;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle;
  decltype(&::curl_multi_perform) multiPerform;
  decltype(&::curl_multi_info_read) multiInfoRead;
  decltype(&::curl_multi_poll) multiPoll;
  decltype(&::curl_multi_cleanup) multiCleanup;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_url) urlNew;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_cleanup) urlCleanup;
};

// The library, loaded and globally initialised once per process; the
// loader's reason when it cannot be loaded. SSLKEYLOGFILE is removed from
// the environment first: libcurl would write every session's TLS secrets
// to the file it names.
Result<const CurlLibrary*> curlLibrary();

}  // namespace orl::platform
