#pragma once
// The OpenPGP key with which yt-dlp's maintainers sign the checksum files of
// their releases, built into the program: a newer yt-dlp is trusted only
// when its checksum file carries this key's signature.

#include <string_view>

namespace orl::setup {

// The armoured public key: RSA 4096, created 2023-02-26, fingerprint
// AC0C BBE6 848D 6A87 3464  AF4E 57CF 6593 3B5A 7581.
std::string_view ytdlpReleaseKey();

}  // namespace orl::setup
