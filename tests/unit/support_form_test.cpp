// Which support-form addresses are Google Forms ones, and what opening the
// form answers in each case.

#include "setup/support_form.h"

#include <gtest/gtest.h>

namespace orl::setup {
namespace {

TEST(SupportFormTest, OnlyHttpsGoogleFormsAddressesPass) {
  const std::pair<std::string, bool> cases[] = {
      {"https://forms.gle/abc123", true},
      {"https://docs.google.com/forms/d/e/1FAIpQ/viewform", true},
      {"HTTPS://FORMS.GLE/abc", true},
      {"https://forms.gle:443/abc", true},
      {"https://forms.gle/", false},
      {"https://forms.gle", false},
      {"https://docs.google.com/forms/", false},
      {"https://docs.google.com/document/d/1", false},
      {"http://forms.gle/abc", false},
      {"https://forms.gle/abc#top", false},
      {"https://user@forms.gle/abc", false},
      {"https://forms.gle:8443/abc", false},
      {"https://forms.gle.example.com/abc", false},
      {"https:forms.gle/abc", false},
      {"", false},
      {"https://forms.gle/" + std::string(2048 - 18, 'a'), true},
      {"https://forms.gle/" + std::string(2049 - 18, 'a'), false},
  };
  for (const auto& [address, valid] : cases) {
    EXPECT_EQ(validGoogleFormsURL(address), valid) << address.substr(0, 60);
  }
  // The placeholder passes the address check yet counts as unavailable, so a valid address alone
  // does not show that a form is configured.
  EXPECT_FALSE(supportFormAvailable(kUnconfiguredSupportForm));
  EXPECT_TRUE(validGoogleFormsURL(kUnconfiguredSupportForm)) << "the placeholder is well formed";
  EXPECT_TRUE(supportFormAvailable("https://forms.gle/abc123"));
}

TEST(SupportFormTest, OpeningSaysWhyItCannot) {
  std::string opened;
  // Records the address instead of starting a browser.
  const ExternalOpener opener = [&](const std::string& address) -> Result<void> {
    opened = address;
    return {};
  };
  // Turns success into an empty string, so that any result can be compared as text.
  const auto message = [](const Result<void>& r) { return r ? "" : r.error().message; };
  EXPECT_EQ(message(openSupportForm(std::string(kUnconfiguredSupportForm), false, opener)),
            "support form is not configured");
  // With true as the second argument even a valid address gets the "not configured" answer.
  EXPECT_EQ(message(openSupportForm("https://forms.gle/abc", true, opener)),
            "support form is not configured");
  EXPECT_EQ(message(openSupportForm("https://example.com/form", false, opener)),
            "support destination must be a valid HTTPS Google Forms URL");
  EXPECT_EQ(message(openSupportForm("https://forms.gle/abc", false, nullptr)),
            "external browser handler is unavailable");
  // Must come before the successful call below: it shows that none of the refusals above reached
  // the opener.
  EXPECT_EQ(opened, "");
  EXPECT_TRUE(openSupportForm("https://forms.gle/abc", false, opener));
  EXPECT_EQ(opened, "https://forms.gle/abc");
  const ExternalOpener failing = [](const std::string&) -> Result<void> {
    return fail("rundll32 could not be started");
  };
  // The opener's own error is passed on unchanged.
  EXPECT_EQ(message(openSupportForm("https://forms.gle/abc", false, failing)),
            "rundll32 could not be started");
}

}  // namespace
}  // namespace orl::setup
