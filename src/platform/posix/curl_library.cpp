#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include <stdlib.h>

#include <string>

namespace orl::platform {
namespace {

// The soname the development package links against, so the same library
// the linker would have chosen.
constexpr const char* kSoname = "libcurl.so.4";

template <class Function>
bool resolve(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(handle, name));
  return out != nullptr;
}

Result<CurlLibrary> load() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(std::string("libcurl could not be loaded: ") + (why ? why : kSoname));
  }
  CurlLibrary lib{};
  decltype(&::curl_global_init) globalInit = nullptr;
  const bool all = resolve(handle, "curl_global_init", globalInit) &&
                   resolve(handle, "curl_easy_init", lib.easyInit) &&
                   resolve(handle, "curl_easy_setopt", lib.easySetopt) &&
                   resolve(handle, "curl_easy_strerror", lib.easyStrerror) &&
                   resolve(handle, "curl_easy_cleanup", lib.easyCleanup) &&
                   resolve(handle, "curl_multi_init", lib.multiInit) &&
                   resolve(handle, "curl_multi_add_handle", lib.multiAddHandle) &&
                   resolve(handle, "curl_multi_remove_handle", lib.multiRemoveHandle) &&
                   resolve(handle, "curl_multi_perform", lib.multiPerform) &&
                   resolve(handle, "curl_multi_info_read", lib.multiInfoRead) &&
                   resolve(handle, "curl_multi_poll", lib.multiPoll) &&
                   resolve(handle, "curl_multi_cleanup", lib.multiCleanup) &&
                   resolve(handle, "curl_slist_append", lib.slistAppend) &&
                   resolve(handle, "curl_slist_free_all", lib.slistFreeAll) &&
                   resolve(handle, "curl_url", lib.urlNew) &&
                   resolve(handle, "curl_url_set", lib.urlSet) &&
                   resolve(handle, "curl_url_cleanup", lib.urlCleanup);
  // The handle stays open for the rest of the process: the functions are
  // used until it ends.
  if (!all) return fail("libcurl could not be loaded: it lacks a function this program uses");
  // Starting its TLS backend, libcurl opens the file SSLKEYLOGFILE names and
  // writes every session's secrets there, so the variable goes first. The
  // environment is changed only when it holds the variable, as that is not
  // safe while another thread reads it. Children never get it (childEnv).
  if (::getenv("SSLKEYLOGFILE")) ::unsetenv("SSLKEYLOGFILE");
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("libcurl could not be initialised");
  }
  return lib;
}

}  // namespace

Result<const CurlLibrary*> curlLibrary() {
  static std::once_flag once;
  static Result<CurlLibrary> loaded = fail("libcurl was not loaded");
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace orl::platform
