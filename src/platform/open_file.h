#pragma once
// A file kept open for streaming reads or writes, for data too large to
// hold in memory: downloads, archives and what is unpacked from them.
// Paths are UTF-8 text (UTF-16 on Windows), so any folder name works.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::platform {

class OpenFile {
 public:
  OpenFile() = default;
  // Opens an existing file for reading (others may read it meanwhile).
  static Result<OpenFile> openForReading(const std::string& path);
  // Creates a file that must not exist yet, open for writing (mode where
  // the platform has one).
  static Result<OpenFile> createNew(const std::string& path, unsigned mode = 0600);
  // Opens a file for adding to its end, creating it when it is missing;
  // where the platform has modes, the file has mode afterwards. A link (or
  // reparse point) in the file's place, or anything but a plain file, is
  // refused.
  static Result<OpenFile> openForAppending(const std::string& path, unsigned mode = 0600);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  bool isOpen() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

  Result<std::uint64_t> size() const;
  // Reads from the current position; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> into);
  // Reads at offset without moving the current position; fewer bytes than
  // asked only at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> into);
  Result<void> writeAll(std::span<const char> data);
  // Waits until everything written has reached the disk.
  Result<void> sync();
  // Cuts the file to size bytes; a file opened for appending then goes on
  // writing at its new end.
  Result<void> truncate(std::uint64_t size);
  // Closes now, so that an error the system reports at closing is seen.
  Result<void> close();

 private:
  OpenFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  // Closes an open handle, ignoring what the system reports (each backend).
  static void closeHandle(std::intptr_t handle);
  std::string path_;
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE
};

// A new file in folder named prefix, a random run of characters and suffix,
// created exclusively and open for writing; its path() names it.
Result<OpenFile> createUniqueFile(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix, unsigned mode = 0600);

}  // namespace orl::platform
