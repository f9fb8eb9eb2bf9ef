#pragma once
// The check every write into the application folder goes through: the target
// stays inside its base, and no existing link or reparse point lies on the way.

#include <string>

#include "common/result.h"

namespace orl::core {

Result<void> validateManagedPath(const std::string& base, const std::string& target);

// Fails when the existing entry at path is a symbolic link or reparse point.
Result<void> rejectReparse(const std::string& path);

// Whether two paths name the same place once cleaned and made absolute
// (letter case ignored on Windows).
bool samePath(const std::string& a, const std::string& b);

}  // namespace orl::core
