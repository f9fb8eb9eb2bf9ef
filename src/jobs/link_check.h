#pragma once
// Which pasted links and format selectors are handed to yt-dlp.

#include <string_view>

namespace orl::jobs {

// True for a trimmed http or https address (RFC 3986) of at most 8192
// bytes with a host name and no user information, and without carriage
// returns, line feeds, backslashes or NUL bytes.
bool validURL(std::string_view text);

// The sentence for a link yt-dlp is not given.
inline constexpr std::string_view kLinkRefusal =
    "Paste a full link that starts with http:// or https://";

// True for a yt-dlp format selector of at most 64 characters from
// letters, digits and "+*/().<>=!_-": nothing that could be read as
// another option or by a shell.
bool validFormatSelector(std::string_view text);

}  // namespace orl::jobs
