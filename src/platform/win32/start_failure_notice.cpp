// A start failure on Windows: standard error for whoever redirected it, and
// a message box, since a windowed program has no console to write to.

#include "platform/start_failure_notice.h"

#include <windows.h>

#include <cstdio>

#include "common/constants.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

void showStartFailure(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  std::fflush(stderr);
  const auto text = win32::toWide(sentence);
  const auto title = win32::toWide(std::string(kAppName));
  if (!text || !title) return;
  MessageBoxW(nullptr, text->c_str(), title->c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace orl::platform
