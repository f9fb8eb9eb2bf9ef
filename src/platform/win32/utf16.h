#pragma once
// UTF-8 <-> UTF-16 for the wide Windows calls, and Windows error sentences.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/text.h"

namespace orl::platform::win32 {

// UTF-16 for a system call. A text holding NUL cannot be passed whole and
// has no conversion; invalid UTF-8 becomes U+FFFD.
inline std::optional<std::wstring> toWide(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

inline std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

// The system's text for an error code, without the closing period. Codes of
// a library of their own (WinHTTP's) have their texts in that module.
inline std::string errorText(DWORD code, HMODULE module = nullptr) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                     module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = toUtf8(std::wstring_view(buffer, length));
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "windows error " + std::to_string(code);
  text[0] = asciiLower(text[0]);
  return text;
}

// "<operation> <path>: <reason>".
inline std::unexpected<Error> failWin(const std::string& operation, const std::string& path,
                                      DWORD code = GetLastError()) {
  return fail(operation + (path.empty() ? "" : " " + path) + ": " + errorText(code));
}

// Closes a kernel handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(h_);
      h_ = other.release();
    }
    return *this;
  }
  // Gives up ownership without closing.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes now, so a failing close is seen.
  bool close() {
    const bool ok = CloseHandle(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace orl::platform::win32
