#pragma once
// How the folder browser reads the paths and names the page sends.

#include <string>
#include <string_view>

#include "platform/pathnames.h"

namespace orl::folders {

// The lexical cleaning of a folder path: separators collapsed, "." and ".."
// resolved, "/" turned into "\" on Windows, where a bare drive ("C:") means
// its root ("C:\"). Empty stays empty.
std::string cleanFolderPath(pathnames::Flavour f, std::string_view path);

// The folder above a cleaned path; "" for a root ("C:\", "\\host\share", "/").
std::string parentFolder(pathnames::Flavour f, std::string_view cleaned);

// Trims and cleans what the page sent and makes a relative path absolute
// against the working directory; "" when nothing was sent.
std::string resolveFolderPath(std::string_view sent);

// The refusal for a bad new folder name.
inline constexpr std::string_view kFolderNameMessage =
    "A folder name cannot be empty or contain \\ / : * ? \" < > |";

// Whether a trimmed name can be created as one folder: not empty, not "."
// or "..", and none of \ / : * ? " < > |.
bool validFolderName(std::string_view name);

}  // namespace orl::folders
