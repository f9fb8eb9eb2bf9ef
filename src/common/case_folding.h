#pragma once
// Letter case in UTF-8 text as people read it: simple case folding for
// ASCII and the common Latin, Greek and Cyrillic letters.

#include <string>
#include <string_view>

namespace orl {

// Whether two UTF-8 texts are equal under simple case folding. Invalid
// UTF-8 compares byte by byte.
bool equalFold(std::string_view a, std::string_view b);

// The text with each letter that equalFold knows in its lower-case form,
// for sorting names the way people read them. Invalid UTF-8 has only its
// ASCII letters lowered.
std::string lowerCase(std::string_view text);

}  // namespace orl
