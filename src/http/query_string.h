#pragma once
// Reading a parameter from the query of a request target.

#include <optional>
#include <string>
#include <string_view>

namespace orl::http {

// The first value of the query parameter name in target ("/x?a=1&b=2"),
// percent-decoded with "+" read as a space; nothing when the parameter is
// absent. Pairs that do not decode are skipped.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

// Percent-decoding with "+" as a space; nothing for a broken escape.
std::optional<std::string> decodeQueryComponent(std::string_view text);

}  // namespace orl::http
