#include "jobs/link_check.h"

#include <boost/url/parse.hpp>

#include "common/text.h"

namespace orl::jobs {

bool validURL(std::string_view text) {
  const std::string link = trimSpace(text);
  if (link.empty() || link.size() > 8192) return false;
  if (link.find_first_of(std::string_view("\r\n\\\0", 4)) != std::string::npos) return false;
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) &&
         !parsed->host().empty() && !parsed->has_userinfo();
}

bool validFormatSelector(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum &&
        std::string_view("+*/().<>=!_-").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace orl::jobs
