// Streaming file access on Windows.

#include "platform/open_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/fault_injection.h"
#include "platform/win32/utf16.h"

namespace orl::platform {

namespace {
// OpenFile keeps a Win32 handle as an intptr_t, and this cast turns it back for each call. The
// three open functions convert the path to UTF-16, get a handle from CreateFileW and wrap it with
// the path, which later error messages name. read() and writeAll() work at the handle's file
// position, readAt() at an offset of its own, and truncate() moves the position to the new end.
// After close() the stored value is -1, the same bits as INVALID_HANDLE_VALUE.
HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// ReadFile and WriteFile take at most a DWORD's worth at once.
constexpr std::size_t kMaxChunk = 1u << 30;
}  // namespace

Result<OpenFile> OpenFile::openForReading(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide) return fail("open: invalid argument");
  // Sharing only reads makes the open fail while another handle has the file open for writing, and
  // keeps new writers out until this one is closed.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::failWin("open", path);
  return OpenFile(path, reinterpret_cast<std::intptr_t>(h));
}

// CREATE_NEW fails when the path already exists, so an existing file is never overwritten. The
// unnamed argument is ignored here.
Result<OpenFile> OpenFile::createNew(const std::string& path, unsigned) {
  if (auto injected = faults::check(faults::Operation::createNewFile, path)) return *injected;
  auto wide = win32::toWide(path);
  if (!wide) return fail("create: invalid argument");
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::failWin("create", path);
  return OpenFile(path, reinterpret_cast<std::intptr_t>(h));
}

Result<OpenFile> OpenFile::openForAppending(const std::string& path, unsigned) {
  auto wide = win32::toWide(path);
  if (!wide) return fail("open: invalid argument");
  // The reparse point itself is opened, never what it names, and refused.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::failWin("open", path);
  // Wrapped before the checks, so the early returns below leave closing the handle to this object.
  OpenFile file(path, reinterpret_cast<std::intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return win32::failWin("stat", path);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail("open " + path + ": not a plain file");
  }
  // A distance of zero from FILE_END. The position is set just this once; later writes simply
  // carry on from it.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(h, end, nullptr, FILE_END)) return win32::failWin("seek", path);
  return file;
}

void OpenFile::closeHandle(std::intptr_t handle) { CloseHandle(handleOf(handle)); }

Result<std::uint64_t> OpenFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(handle_), &size)) return win32::failWin("stat", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Makes a single ReadFile call, so fewer bytes than asked for may come back; 0 for a non-empty
// span means the end of the file.
Result<std::size_t> OpenFile::read(std::span<char> into) {
  DWORD got = 0;
  // The limit comes before the cast: a span of 4294967296 bytes would otherwise become a request
  // for 0 and look like the end of the file.
  const DWORD want = static_cast<DWORD>(std::min(into.size(), kMaxChunk));
  if (!ReadFile(handleOf(handle_), into.data(), want, &got, nullptr)) {
    return win32::failWin("read", path_);
  }
  return got;
}

// Repeats until the span is full or the file ends, so a short count means the end was reached. An
// error discards the count of what was already read.
Result<std::size_t> OpenFile::readAt(std::uint64_t offset, std::span<char> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    // An OVERLAPPED offset on a synchronous handle reads there; the file
    // position moves, which read() users of the same object never mix with.
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    // The offset is split into halves: 5368709120 (5 GiB) gives Offset 1073741824 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(into.size() - done, kMaxChunk));
    if (!ReadFile(handleOf(handle_), into.data() + done, want, &got, &at)) {
      // With an OVERLAPPED, a read starting at or past the end fails with this code instead of
      // succeeding with 0 bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return win32::failWin("read", path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// An error can leave the first part of the data written.
Result<void> OpenFile::writeAll(std::span<const char> data) {
  if (auto injected = faults::check(faults::Operation::writeOpenFile, path_)) return *injected;
  while (!data.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min(data.size(), kMaxChunk));
    if (!WriteFile(handleOf(handle_), data.data(), want, &wrote, nullptr)) {
      return win32::failWin("write", path_);
    }
    data = data.subspan(wrote);
  }
  return {};
}

// FlushFileBuffers needs write access, so this fails on a file from openForReading().
Result<void> OpenFile::sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return win32::failWin("sync", path_);
  return {};
}

Result<void> OpenFile::truncate(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at the current position, hence the seek first.
  if (!SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handleOf(handle_))) {
    return win32::failWin("truncate", path_);
  }
  return {};
}

Result<void> OpenFile::close() {
  if (!isOpen()) return {};
  const bool ok = CloseHandle(handleOf(handle_)) != 0;
  // Cleared even when CloseHandle failed, so a second close() returns success and does not touch a
  // handle value the system may have reused.
  handle_ = -1;
  if (!ok) return win32::failWin("close", path_);
  return {};
}

}  // namespace orl::platform
