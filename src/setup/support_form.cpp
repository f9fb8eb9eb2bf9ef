/*
 * Checks the form's address by its parsed parts and passes it to the supplied opener only when
 * each check holds.
 */
#include "setup/support_form.h"

#include "common/url.h"

namespace orl::setup {

bool validGoogleFormsURL(std::string_view address) {
  if (address.empty() || address.size() > 2048) return false;
  const auto url = parseUrl(address);
  if (!url || url->scheme != "https" || url->hasUserInfo || url->hasFragment ||
      !url->hasAuthority) {
    return false;
  }
  if (!url->port.empty() && url->port != "443") return false;
  // Hosts are compared whole, so a longer name that merely contains one of them is refused.
  if (url->host == "forms.gle") return !url->path.empty() && url->path != "/";
  if (url->host == "docs.google.com") {
    // "/forms/" has 7 characters, so at least one more must follow.
    return url->path.starts_with("/forms/") && url->path.size() > 7;
  }
  return false;
}

bool supportFormAvailable(std::string_view address) {
  return address != kUnconfiguredSupportForm && validGoogleFormsURL(address);
}

Result<void> openSupportForm(const std::string& address, bool disabled,
                             const ExternalOpener& opener) {
  // This comes first because the placeholder would pass the address check below.
  if (disabled || address == kUnconfiguredSupportForm)
    return fail("support form is not configured");
  if (!validGoogleFormsURL(address)) {
    return fail("support destination must be a valid HTTPS Google Forms URL");
  }
  // Calling an empty std::function would throw, so it is reported as a failure instead.
  if (!opener) return fail("external browser handler is unavailable");
  return opener(address);
}

}  // namespace orl::setup
