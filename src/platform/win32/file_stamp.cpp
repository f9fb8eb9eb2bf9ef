#include "platform/file_stamp.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace orl::platform {

namespace {

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

}  // namespace

FileStamp fileStamp(const std::string& path) {
  const auto wide = win32::toWide(path);
  if (!wide) return {};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = ticks(data.ftLastWriteTime);
  stamp.changed = ticks(data.ftCreationTime);
  return stamp;
}

}  // namespace orl::platform
