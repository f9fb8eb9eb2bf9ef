// The data built into the executable: logo, icon, page template and legal files.

#include "server/embedded.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orl::embedded::appIcon;
using orl::embedded::appLogo;
using orl::embedded::legalFile;
using orl::embedded::pageTemplate;

std::uint32_t bigEndian32(std::string_view data, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data.at(at + i));
  return v;
}

std::uint32_t littleEndian(std::string_view data, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = bytes; i > 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(data.at(at + i - 1));
  }
  return v;
}

std::uint8_t byteAt(std::string_view data, std::size_t at) {
  return static_cast<unsigned char>(data.at(at));
}

std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The start tag that contains position pos, or "" when pos lies outside a tag.
std::string_view enclosingStartTag(std::string_view html, std::size_t pos) {
  const std::size_t open = html.rfind('<', pos);
  if (open == std::string_view::npos) return {};
  const std::size_t close = html.find('>', open);
  if (close == std::string_view::npos || close < pos) return {};
  return html.substr(open, close - open + 1);
}

TEST(EmbeddedAssets, LogoIsA500By500RgbaPng) {
  const std::string_view png = appLogo();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The first chunk is IHDR with its 13 bytes of data.
  EXPECT_EQ(bigEndian32(png, 8), 13u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian32(png, 16), 500u);  // width
  EXPECT_EQ(bigEndian32(png, 20), 500u);  // height
  EXPECT_EQ(byteAt(png, 24), 8);          // bit depth
  EXPECT_EQ(byteAt(png, 25), 6);          // colour type: truecolour with alpha
  EXPECT_EQ(byteAt(png, 28), 0);          // not interlaced
  // The stream ends with an empty IEND chunk and its fixed CRC.
  EXPECT_EQ(png.substr(png.size() - 12), std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

TEST(EmbeddedAssets, IconHoldsOne32By32ImageAt32Bits) {
  const std::string_view ico = appIcon();
  ASSERT_EQ(ico.size(), 4286u);
  // ICONDIR: reserved, type 1 (icon), one image.
  EXPECT_EQ(littleEndian(ico, 0, 2), 0u);
  EXPECT_EQ(littleEndian(ico, 2, 2), 1u);
  EXPECT_EQ(littleEndian(ico, 4, 2), 1u);
  // ICONDIRENTRY.
  EXPECT_EQ(byteAt(ico, 6), 32);               // width
  EXPECT_EQ(byteAt(ico, 7), 32);               // height
  EXPECT_EQ(littleEndian(ico, 10, 2), 1u);     // planes
  EXPECT_EQ(littleEndian(ico, 12, 2), 32u);    // bits per pixel
  EXPECT_EQ(littleEndian(ico, 14, 4), 4264u);  // image bytes
  EXPECT_EQ(littleEndian(ico, 18, 4), 22u);    // image offset
  // The image is a BMP: BITMAPINFOHEADER, double height for colour and mask.
  EXPECT_EQ(littleEndian(ico, 22, 4), 40u);
  EXPECT_EQ(littleEndian(ico, 26, 4), 32u);
  EXPECT_EQ(littleEndian(ico, 30, 4), 64u);
  EXPECT_EQ(littleEndian(ico, 36, 2), 32u);
  EXPECT_EQ(littleEndian(ico, 38, 4), 0u);  // BI_RGB
}

TEST(EmbeddedAssets, PageTemplateHoldsEveryPlaceholder) {
  const std::string_view page = pageTemplate();
  for (const char* name :
       {"__SUPPORT_FORM_DISABLED__", "__SUPPORT_FORM_UNAVAILABLE__", "__TITLE__", "__MODE__",
        "__APPNAME__", "__APITOKEN__", "__LOGOVER__", "__MAKER__", "__COMPANY__", "__VERSION__"}) {
    EXPECT_NE(page.find(name), std::string_view::npos) << name;
  }
  EXPECT_NE(page.find("<title>__TITLE__</title>"), std::string_view::npos);
}

TEST(EmbeddedAssets, SupportPlaceholdersAreBareAttributes) {
  // Filled with "disabled" / "hidden" or nothing, so each must sit inside the
  // start tag of its element, never in text or in an attribute value.
  const std::string_view page = pageTemplate();
  const struct {
    std::string_view placeholder;
    std::string_view tag;
  } cases[] = {{"__SUPPORT_FORM_DISABLED__", "<button"}, {"__SUPPORT_FORM_UNAVAILABLE__", "<p"}};
  for (const auto& c : cases) {
    const std::size_t pos = page.find(c.placeholder);
    ASSERT_NE(pos, std::string_view::npos) << c.placeholder;
    const std::string_view tag = enclosingStartTag(page, pos);
    EXPECT_TRUE(tag.starts_with(c.tag)) << c.placeholder << " in " << tag;
    EXPECT_NE(tag.find(std::string(" ") + std::string(c.placeholder)), std::string_view::npos)
        << tag;
  }
}

TEST(EmbeddedAssets, LegalPagesHoldTheirPlaceholdersAndMarkTheirTab) {
  const struct {
    std::string_view name;
    std::string_view ownTab;
    std::vector<std::string_view> placeholders;
  } pages[] = {
      {"web/legal/terms.html",
       "<a href=\"/terms\" class=\"on\"",
       {"__APPNAME__", "__MAKER__", "__COMPANY__", "__VERSION__", "__AGREEMENT__"}},
      {"web/legal/privacy.html",
       "<a href=\"/privacy\" class=\"on\"",
       {"__APPNAME__", "__MAKER__", "__COMPANY__", "__VERSION__"}},
      {"web/legal/licenses.html",
       "<a href=\"/licenses\" class=\"on\"",
       {"__APPNAME__", "__MAKER__", "__COMPANY__", "__VERSION__"}},
  };
  for (const auto& p : pages) {
    const auto file = legalFile(p.name);
    ASSERT_TRUE(file.has_value()) << p.name;
    for (const auto placeholder : p.placeholders) {
      EXPECT_NE(file->find(placeholder), std::string_view::npos) << p.name << " " << placeholder;
    }
    EXPECT_NE(file->find(p.ownTab), std::string_view::npos) << p.name;
    EXPECT_EQ(countOf(*file, "class=\"on\""), 1u) << p.name << " marks more than its own tab";
    EXPECT_NE(file->find("href=\"/legal.css\""), std::string_view::npos) << p.name;
    EXPECT_NE(file->find("\"orl-theme\""), std::string_view::npos) << p.name;
    // The build fills in the support-form address; no marker may be left.
    EXPECT_EQ(file->find("@ORL_SUPPORT_FORM_URL@"), std::string_view::npos) << p.name;
  }
  const auto css = legalFile("web/legal/legal.css");
  ASSERT_TRUE(css.has_value());
  EXPECT_NE(css->find("data-theme=\"light\""), std::string_view::npos);
}

TEST(EmbeddedAssets, UnknownLegalNamesAreAbsent) {
  for (const char* name :
       {"web/legal/unknown.html", "terms.html", "/terms", "web/legal/",
        "web/legal/../legal/terms.html", "WEB/LEGAL/TERMS.HTML", "web/index.html", ""}) {
    EXPECT_FALSE(legalFile(name).has_value()) << name;
  }
}

}  // namespace
