/*
 * Checks how the app page and the legal pages are filled in and served. The first tests give small
 * templates to the rendering functions, so that the whole output can be compared; later ones
 * render the embedded pages. The handler tests then call each handler directly with a made-up
 * request and look at status, headers and body, without a running server.
 */
#include "server/pages.h"

#include <gtest/gtest.h>

#include "common/hex.h"
#include "platform/digest.h"
#include "server/embedded.h"
#include "support/fake_request.h"

namespace orl::server {
namespace {

// The embedded template is searched for these names after rendering. A new page placeholder has to
// be added here too, or one left unfilled would go unnoticed.
const char* kPagePlaceholders[] = {"__SUPPORT_FORM_DISABLED__",
                                   "__SUPPORT_FORM_UNAVAILABLE__",
                                   "__TITLE__",
                                   "__MODE__",
                                   "__PLATFORM__",
                                   "__APPNAME__",
                                   "__APITOKEN__",
                                   "__LOGOVER__",
                                   "__MAKER__",
                                   "__COMPANY__",
                                   "__VERSION__"};

TEST(HtmlEscape, EscapesTheFiveCharacters) {
  EXPECT_EQ(htmlEscape("a&b'c<d>e\"f"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(htmlEscape("plain é"), "plain é");
}

TEST(FillTemplate, ReplacesEveryOccurrenceOncePerPass) {
  // The value of __A__ is itself a placeholder name, so a second scan over the output would show
  // up as b in place of __B__.
  const Placeholders values = {{"__A__", "__B__"}, {"__B__", "b"}};
  // A value is not scanned again; unknown look-alikes stay.
  EXPECT_EQ(fillTemplate("x__A__y__B____C__ __A__", values), "x__B__yb__C__ __B__");
  EXPECT_EQ(fillTemplate("no placeholders", values), "no placeholders");
  // Nothing matches at the first underscore, so it is copied and the scan moves on by one
  // character, where __B__ matches.
  EXPECT_EQ(fillTemplate("___B__", values), "_b");
}

TEST(RenderPage, FillsAllElevenPlaceholders) {
  const std::string token(64, 'f');
#ifdef _WIN32
  const std::string platformName = "windows";
#else
  const std::string platformName = "linux";
#endif
  // The two form placeholders work in opposition: with a valid form the first is empty and the
  // second becomes hidden, otherwise the first becomes disabled and the second is empty.
  for (bool supportValid : {false, true}) {
    const std::string page = renderPage(
        "<b __SUPPORT_FORM_DISABLED__></b><p __SUPPORT_FORM_UNAVAILABLE__></p>__TITLE__|__MODE__|"
        "__PLATFORM__|__APPNAME__|__APITOKEN__|__LOGOVER__|__MAKER__|__COMPANY__|__VERSION__|"
        "__APITOKEN__",
        token, "logo bytes", supportValid);
    // The logo version is the first five bytes of the logo's SHA-1 in hex, which makes ten
    // characters.
    const auto digest = platform::sha1("logo bytes");
    const std::string expected =
        std::string(supportValid ? "<b ></b><p hidden></p>" : "<b disabled></b><p ></p>") +
        "Orlinde|app|" + platformName + "|Orlinde|" + token + "|" +
        toHex(std::span(digest).first(5)) + "|Javrik|Velmora|1.0|" + token;
    EXPECT_EQ(page, expected);
  }
}

TEST(RenderPage, EmbeddedTemplateKeepsNoPlaceholder) {
  const std::string page =
      renderPage(embedded::pageTemplate(), std::string(64, '0'), embedded::appLogo(), false);
  for (const char* name : kPagePlaceholders) EXPECT_EQ(page.find(name), std::string::npos) << name;
  // The token must turn up in the page, so a template that lost its token placeholder fails even
  // though no placeholder is left.
  EXPECT_NE(page.find(std::string(64, '0')), std::string::npos);
}

TEST(RenderPage, LogoVersionFollowsTheLogoBytes) {
  // The template is nothing but the placeholder, so the rendered page is the version itself.
  auto version = [](std::string_view logo) { return renderPage("__LOGOVER__", "", logo, false); };
  EXPECT_EQ(version("one"), version("one"));
  EXPECT_NE(version("one"), version("two"));
  EXPECT_EQ(version("one").size(), 10u);
}

TEST(RenderLegal, FillsFivePlaceholdersAndLeavesOtherTextAlone) {
  // __TITLE__ belongs to the app page only, so here it stays as ordinary text.
  EXPECT_EQ(
      renderLegal("__APPNAME__ __MAKER__ __COMPANY__ __VERSION__ __AGREEMENT__ __TITLE__", false),
      "Orlinde Javrik Velmora 1.0 v1 __TITLE__");
  EXPECT_EQ(renderLegal("<p>as stored</p>", true), "<p>as stored</p>");
}

// A block has two parts, split by the middle marker: the first is kept when the form is offered,
// the second when it is not, and the markers go either way. Two blocks in one text show that the
// search continues after the first, and __APPNAME__ shows that the kept part is still filled in.
TEST(RenderLegal, KeepsTheSupportTextThePageOffers) {
  const std::string text =
      "a<!--support form-->[form __APPNAME__]<!--no support form-->[none]<!--end support form-->"
      "b<!--support form-->1<!--no support form-->2<!--end support form-->c";
  EXPECT_EQ(renderLegal(text, true), "a[form Orlinde]b1c");
  EXPECT_EQ(renderLegal(text, false), "a[none]b2c");
  // Markers out of order are left as they stand.
  const std::string odd = "<!--support form-->x<!--end support form-->y<!--no support form-->";
  // The end marker comes before the middle one, so this is no complete block and not a character
  // may be dropped.
  EXPECT_EQ(renderLegal(odd, false), odd);

  // The built-in pages: the form's link only when it is offered; otherwise
  // the sentence About shows.
  for (const char* name : {"web/legal/terms.html", "web/legal/privacy.html"}) {
    SCOPED_TRACE(name);
    const auto page = embedded::legalFile(name);
    // The page is dereferenced below, so a missing file must end the test here.
    ASSERT_TRUE(page);
    const std::string offered = renderLegal(*page, true);
    const std::string withheld = renderLegal(*page, false);
    // The address sits in an attribute and is escaped there, so an & in it appears as &amp; in the
    // page. Searching for the raw address could miss the link.
    const std::string link = "href=\"" + htmlEscape(ORL_SUPPORT_FORM_URL) + "\"";
    EXPECT_NE(offered.find(link), std::string::npos);
    EXPECT_EQ(offered.find("not available yet"), std::string::npos);
    EXPECT_EQ(withheld.find(link), std::string::npos);
    EXPECT_NE(withheld.find("The support form is not available yet."), std::string::npos);
    // A marker left behind, as in the misordered text above, would still be in the page as a
    // comment.
    EXPECT_EQ(withheld.find("<!--"), std::string::npos);
  }
}

struct AssetCase {
  const char* path;
  http::Handler handler;
  const char* type;
  // With nullopt the response must not carry a Content-Security-Policy header at all.
  std::optional<std::string_view> policy;
};

TEST(AssetHandlers, AnswerWithTypeCachingAndPolicy) {
  const std::string rendered = "<html>page</html>";
  const std::vector<AssetCase> cases = {
      {"/", pageHandler(rendered), "text/html; charset=utf-8", kPagePolicy},
      {"/terms", legalPageHandler("web/legal/terms.html", false), "text/html; charset=utf-8",
       kLegalPolicy},
      {"/privacy", legalPageHandler("web/legal/privacy.html", false), "text/html; charset=utf-8",
       kLegalPolicy},
      {"/licenses", legalPageHandler("web/legal/licenses.html", false), "text/html; charset=utf-8",
       kLegalPolicy},
      {"/legal.css", legalStyleHandler(), "text/css; charset=utf-8", std::nullopt},
      {"/logo.png?v=0123456789", logoHandler(), "image/png", std::nullopt},
  };
  // The handlers are called without routing, so the path only fills the request and labels a
  // failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto req = test::makeRequest("GET", c.path);
    http::Response res;
    c.handler(req, res);
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.headers.get("Content-Type"), c.type);
    // No response may be stored by the browser, not even the logo with a version in its address.
    EXPECT_EQ(res.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(res.headers.get("Content-Security-Policy"), c.policy);
    EXPECT_FALSE(res.body.empty());
  }
}

TEST(AssetHandlers, BodiesAreTheBuiltInData) {
  http::Response res;
  auto req = test::makeRequest("GET", "/logo.png");
  // The same logo request is given to all three handlers, as each answers with its own data
  // whatever the path.
  logoHandler()(req, res);
  EXPECT_EQ(res.body, embedded::appLogo());

  http::Response css;
  legalStyleHandler()(req, css);
  // The style sheet is sent byte for byte, without placeholder filling.
  EXPECT_EQ(css.body, *embedded::legalFile("web/legal/legal.css"));

  http::Response terms;
  legalPageHandler("web/legal/terms.html", true)(req, terms);
  // Comparing with renderLegal for the same flag shows that the handler passes the form setting
  // on.
  EXPECT_EQ(terms.body, renderLegal(*embedded::legalFile("web/legal/terms.html"), true));
  EXPECT_EQ(terms.body.find("__APPNAME__"), std::string::npos);
}

TEST(AssetHandlers, MissingLegalFileIs404) {
  http::Response res;
  auto req = test::makeRequest("GET", "/terms");
  // An unknown name still gives a usable handler; the failure appears as a 404 when it answers.
  legalPageHandler("web/legal/missing.html", false)(req, res);
  EXPECT_EQ(res.status, 404u);
  EXPECT_EQ(res.body, "404 page not found\n");
}

}  // namespace
}  // namespace orl::server
