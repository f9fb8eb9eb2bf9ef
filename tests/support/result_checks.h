#pragma once
// What many tests compare: the sentence of a failed result, and a folder's
// entries in a stable order. GoogleTest prints our error type and results
// by their sentence, so a failed expectation reads as words, not bytes.

#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"

namespace orl {

// Found by GoogleTest through the error type's namespace.
void PrintTo(const Error& error, std::ostream* out);

template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result) {
    *out << "success";
  } else {
    *out << "failure: ";
    PrintTo(result.error(), out);
  }
}

namespace test {

// The sentence of a failed result; empty for a success.
template <class T>
std::string errorOf(const Result<T>& result) {
  return result ? std::string() : result.error().message;
}

// The names in folder, sorted.
std::vector<std::string> sortedEntries(const std::string& folder);

}  // namespace test
}  // namespace orl
