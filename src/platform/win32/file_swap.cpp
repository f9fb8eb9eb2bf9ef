// The replacing moves on Windows.

#include "platform/file_swap.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace orl::platform {
namespace {

std::unexpected<Error> reason(DWORD code) { return fail(win32::errorText(code)); }

}  // namespace

Result<void> swapKeepingBackup(const std::string& source, const std::string& target,
                               const std::string& backup) {
  auto wideSource = win32::toWide(source);
  auto wideTarget = win32::toWide(target);
  auto wideBackup = win32::toWide(backup);
  if (!wideSource || !wideTarget || !wideBackup) return reason(ERROR_INVALID_PARAMETER);
  if (!ReplaceFileW(wideTarget->c_str(), wideSource->c_str(), wideBackup->c_str(), 0, nullptr,
                    nullptr)) {
    return reason(GetLastError());
  }
  return {};
}

Result<void> moveWriteThrough(const std::string& source, const std::string& target) {
  auto wideSource = win32::toWide(source);
  auto wideTarget = win32::toWide(target);
  if (!wideSource || !wideTarget) return reason(ERROR_INVALID_PARAMETER);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when target exists.
  if (!MoveFileExW(wideSource->c_str(), wideTarget->c_str(), MOVEFILE_WRITE_THROUGH)) {
    return reason(GetLastError());
  }
  return {};
}

}  // namespace orl::platform
