#pragma once
// Data built into the executable by the asset-embedding build step.

#include <optional>
#include <string_view>

namespace orl::embedded {

std::string_view pageTemplate();  // web/index.html
std::string_view appLogo();       // assets/logo.png
std::string_view appIcon();       // assets/app.ico

// One file of the built-in legal tree by its name, e.g. "web/legal/terms.html".
std::optional<std::string_view> legalFile(std::string_view name);

}  // namespace orl::embedded
