/*
 * Appends until the ceiling: with max 10 and 8 held, writing 5 keeps 2, sets overflow and returns
 * 5.
 */
#include "tools/bounded_buffer.h"

#include <algorithm>

namespace orl::tools {

std::size_t BoundedBuffer::write(std::span<const char> bytes) {
  const std::size_t room = max_ - std::min(max_, contents_.size());
  contents_.append(bytes.data(), std::min(room, bytes.size()));
  if (bytes.size() > room) overflow_ = true;
  return bytes.size();
}

}  // namespace orl::tools
