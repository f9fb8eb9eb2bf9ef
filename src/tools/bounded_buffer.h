#pragma once
// A byte sink with a ceiling for what a child writes: it keeps at most max
// bytes, notes that it dropped some, and never slows or fails the writer.

#include <cstddef>
#include <span>
#include <string>

namespace orl::tools {

class BoundedBuffer {
 public:
  explicit BoundedBuffer(std::size_t max) : max_(max) {}

  // Keeps what fits and reports every byte as written.
  std::size_t write(std::span<const char> bytes);

  const std::string& text() const { return contents_; }
  bool overflow() const { return overflow_; }
  std::size_t max() const { return max_; }

 private:
  std::string contents_;
  std::size_t max_;
  bool overflow_ = false;
};

}  // namespace orl::tools
