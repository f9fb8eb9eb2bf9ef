#pragma once
// Which pasted links are handed to yt-dlp.

#include <string_view>

namespace orl::jobs {

// True for a trimmed http or https address (RFC 3986) of at most 8192
// bytes with a host name and no user information, and without carriage
// returns, line feeds, backslashes or NUL bytes.
bool validURL(std::string_view text);

}  // namespace orl::jobs
