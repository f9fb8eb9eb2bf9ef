#include "server/pages.h"

#include "common/constants.h"
#include "common/hex.h"
#include "platform/digest.h"
#include "platform/pathnames.h"
#include "server/embedded.h"

namespace orl::server {
namespace {

void writeBody(http::Response& res, std::string_view type, std::string body) {
  res.status = 200;
  res.headers.set("Content-Type", std::string(type));
  res.headers.set("Cache-Control", "no-store");
  res.body = std::move(body);
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string fillTemplate(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // Every placeholder starts with "__", which keeps the scan cheap.
    if (text[i] == '_' && text.substr(i, 2) == "__") {
      for (const auto& [name, value] : values) {
        if (text.substr(i, name.size()) == name) {
          out += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

std::string renderPage(std::string_view pageTemplate, const std::string& token,
                       std::string_view logo, bool supportFormValid) {
  const auto logoDigest = platform::sha1(logo);
  const Placeholders values = {
      {"__SUPPORT_FORM_DISABLED__", supportFormValid ? "" : "disabled"},
      {"__SUPPORT_FORM_UNAVAILABLE__", supportFormValid ? "hidden" : ""},
      {"__TITLE__", std::string(kAppName)},
      {"__MODE__", std::string(kMode)},
      // Which system's words the uninstall dialog uses.
      {"__PLATFORM__", pathnames::native() == pathnames::Flavour::windows ? "windows" : "linux"},
      {"__APPNAME__", std::string(kAppName)},
      {"__APITOKEN__", token},
      {"__LOGOVER__", toHex(std::span(logoDigest).first(5))},
      {"__MAKER__", htmlEscape(kMaker)},
      {"__COMPANY__", htmlEscape(kCompany)},
      {"__VERSION__", htmlEscape(kVersion)},
  };
  return fillTemplate(pageTemplate, values);
}

namespace {

std::string chooseSupportText(std::string_view text, bool supportFormValid) {
  static constexpr std::string_view kIf = "<!--support form-->";
  static constexpr std::string_view kElse = "<!--no support form-->";
  static constexpr std::string_view kEnd = "<!--end support form-->";
  std::string out;
  while (true) {
    const std::size_t begin = text.find(kIf);
    if (begin == std::string_view::npos) break;
    const std::size_t otherwise = text.find(kElse, begin);
    const std::size_t end = text.find(kEnd, begin);
    if (otherwise == std::string_view::npos || end == std::string_view::npos || end < otherwise) {
      break;
    }
    out += text.substr(0, begin);
    out += supportFormValid ? text.substr(begin + kIf.size(), otherwise - begin - kIf.size())
                            : text.substr(otherwise + kElse.size(), end - otherwise - kElse.size());
    text.remove_prefix(end + kEnd.size());
  }
  out += text;
  return out;
}

}  // namespace

std::string renderLegal(std::string_view legalTemplate, bool supportFormValid) {
  const Placeholders values = {
      {"__APPNAME__", htmlEscape(kAppName)},        {"__MAKER__", htmlEscape(kMaker)},
      {"__COMPANY__", htmlEscape(kCompany)},        {"__VERSION__", htmlEscape(kVersion)},
      {"__AGREEMENT__", htmlEscape(kTermsVersion)},
  };
  return fillTemplate(chooseSupportText(legalTemplate, supportFormValid), values);
}

http::Handler pageHandler(const std::string& renderedPage) {
  return [&renderedPage](http::Request& req, http::Response& res) {
    if (req.path != "/") {
      http::writeNotFound(res);
      return;
    }
    res.headers.set("Content-Security-Policy", std::string(kPagePolicy));
    writeBody(res, "text/html; charset=utf-8", renderedPage);
  };
}

http::Handler legalPageHandler(std::string fileName, bool supportFormValid) {
  return [fileName = std::move(fileName), supportFormValid](http::Request&, http::Response& res) {
    const auto file = embedded::legalFile(fileName);
    if (!file) {
      http::writeNotFound(res);
      return;
    }
    res.headers.set("Content-Security-Policy", std::string(kLegalPolicy));
    writeBody(res, "text/html; charset=utf-8", renderLegal(*file, supportFormValid));
  };
}

http::Handler legalStyleHandler() {
  return [](http::Request&, http::Response& res) {
    const auto file = embedded::legalFile("web/legal/legal.css");
    if (!file) {
      http::writeNotFound(res);
      return;
    }
    writeBody(res, "text/css; charset=utf-8", std::string(*file));
  };
}

http::Handler logoHandler() {
  return [](http::Request&, http::Response& res) {
    writeBody(res, "image/png", std::string(embedded::appLogo()));
  };
}

}  // namespace orl::server
