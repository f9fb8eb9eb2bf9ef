// Console events come to a handler the system calls on a thread of its
// own. A program without a console hears of logoff and shutdown only
// through WM_QUERYENDSESSION and WM_ENDSESSION, which go to top-level
// windows (a message-only window gets no broadcast), so a hidden one is
// kept on a thread with its own message loop.

#include "platform/end_requests.h"

#include <windows.h>

#include <mutex>

#include "common/task.h"

namespace orl::platform {
namespace {

std::function<void()>& endAction() {
  static std::function<void()> action;
  return action;
}

// The first request runs the action, which ends the process; any other
// waits here for that.
void endOnce() {
  static std::once_flag once;
  std::call_once(once, [] { endAction()(); });
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: endOnce(); return TRUE;
    default: return FALSE;
  }
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION: return TRUE;  // never hold the session up
    case WM_ENDSESSION:
      // The session may end as soon as this returns: everything is done
      // before, and the process ends here.
      if (wParam) endOnce();
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

void runSessionWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = sessionWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"OrlindeSessionWatch";
  if (!RegisterClassExW(&windowClass)) return;
  // Top-level and never shown.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Orlinde", WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr);
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

void holdEndRequests() {}

Result<void> watchEndRequests(std::function<void()> onEnd) {
  endAction() = std::move(onEnd);
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return fail("watch for end requests: console handler refused");
  }
  std::string why;
  if (!startDetached(runSessionWindow, &why)) return fail("watch for end requests: " + why);
  return {};
}

}  // namespace orl::platform
