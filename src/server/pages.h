#pragma once
// The page, the legal pages, their style sheet and the logo: built-in data
// with per-run values filled in.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_types.h"

namespace orl::server {

// &, ', <, > and " as HTML entities; everything else unchanged.
std::string htmlEscape(std::string_view text);

using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

// One pass from the start: each placeholder is replaced by its value, and a
// value once written is never scanned again.
std::string fillTemplate(std::string_view text, const Placeholders& values);

// The page's ten placeholders filled for this run.
std::string renderPage(std::string_view pageTemplate, const std::string& token,
                       std::string_view logo, bool supportFormValid);

// Fills a legal page's five placeholders. Of each
// "<!--support form-->A<!--no support form-->B<!--end support form-->" it
// keeps A when the support form is offered and B otherwise, so the pages
// link the form only when the page's Contact Support does.
std::string renderLegal(std::string_view legalTemplate, bool supportFormValid);

inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data: https:; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self'";
inline constexpr std::string_view kLegalPolicy =
    "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

// Handlers for "/", the three legal pages, "/legal.css" and "/logo.png".
http::Handler pageHandler(const std::string& renderedPage);
http::Handler legalPageHandler(std::string fileName, bool supportFormValid);
http::Handler legalStyleHandler();
http::Handler logoHandler();

}  // namespace orl::server
