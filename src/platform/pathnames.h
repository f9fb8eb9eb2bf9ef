#pragma once
// Lexical path handling for both path flavours, as pure functions.
// Windows paths use "\" (and accept "/"), drive letters, UNC volumes
// ("\\host\share") and device paths ("\\?\C:", "\\.\pipe"); POSIX paths
// use "/". Nothing here touches the file system.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orl::pathnames {

enum class Flavour { windows, posix };

// The flavour of the target this binary was built for.
Flavour native();

char separator(Flavour f);
bool isSeparator(Flavour f, char c);

// Shortest equivalent path by purely lexical processing: repeated
// separators collapse, "." elements go, ".." removes the element before it
// (and is dropped at the root). An empty path cleans to ".".
// On Windows "/" becomes "\".
std::string clean(Flavour f, std::string_view path);

// Joins the non-empty elements with the separator and cleans the result;
// empty when every element is empty.
std::string join(Flavour f, std::string_view a, std::string_view b);
std::string join(Flavour f, std::initializer_list<std::string_view> parts);

// POSIX: begins with "/". Windows: a drive letter followed by a separator,
// or a UNC or device volume ("\foo" and "C:foo" are relative).
bool isAbsolute(Flavour f, std::string_view path);

// Length of the leading volume name ("C:", "\\host\share"); 0 on POSIX.
std::size_t volumeNameLength(Flavour f, std::string_view path);

// All but the last element, cleaned ("." when there is none).
std::string parent(Flavour f, std::string_view path);

// The last element ("." for an empty path, the separator for the root).
std::string baseName(Flavour f, std::string_view path);

// The relative path from base to target, lexically. Fails (returns false)
// when target cannot be made relative to base (one absolute and one not,
// different volumes on Windows, or base needs a ".." it cannot undo).
// Windows compares elements ignoring letter case, POSIX exactly.
bool relative(Flavour f, std::string_view base, std::string_view target, std::string& out);

// Convenience overloads for the native flavour.
inline std::string clean(std::string_view p) { return clean(native(), p); }
inline std::string join(std::string_view a, std::string_view b) { return join(native(), a, b); }
inline std::string join(std::initializer_list<std::string_view> parts) {
  return join(native(), parts);
}
inline bool isAbsolute(std::string_view p) { return isAbsolute(native(), p); }
inline std::string parent(std::string_view p) { return parent(native(), p); }
inline std::string baseName(std::string_view p) { return baseName(native(), p); }
inline bool relative(std::string_view base, std::string_view target, std::string& out) {
  return relative(native(), base, target, out);
}

}  // namespace orl::pathnames
