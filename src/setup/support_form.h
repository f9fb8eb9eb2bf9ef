#pragma once
// The support form: a Google Forms address fixed when the program is
// built, checked before it is handed to the user's browser.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orl::setup {

// What a build has before a real form is configured.
inline constexpr std::string_view kUnconfiguredSupportForm =
    "https://forms.gle/REPLACE_WITH_RESPONDER_ID";

// HTTPS on port 443 without user information or fragment, 1 to 2,048
// bytes, on forms.gle with a path beyond "/", or on docs.google.com with a
// path longer than "/forms/".
bool validGoogleFormsURL(std::string_view address);

// Whether the page offers the form: a valid address that is not the
// placeholder (which is itself well formed).
bool supportFormAvailable(std::string_view address);

using ExternalOpener = std::function<Result<void>(const std::string&)>;

// Hands the form's address to opener once it passes the checks above.
Result<void> openSupportForm(const std::string& address, bool disabled,
                             const ExternalOpener& opener);

}  // namespace orl::setup
