#pragma once
// The one error type of the program: a value that carries a single sentence.
// Nothing throws across module boundaries; library exceptions are caught at the edge.

#include <expected>
#include <string>
#include <utility>

namespace orl {

struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace orl
