/*
 * Keeps header fields in a list in the order they were added, searched from the front with ASCII
 * case ignored, and fills in error answers through it.
 */
#include "http/http_types.h"

#include "common/text.h"

namespace orl::http {
namespace {

bool sameName(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The view points into the stored field, so it must not be used after the list changes.
    if (sameName(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  // Erasing first leaves a single field even after repeated add calls; the new one goes to the
  // end, not to the old position.
  remove(name);
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return sameName(f.name, name); });
}

void setSecurityHeaders(Response& res) {
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("Referrer-Policy", "no-referrer");
}

void writePlainError(Response& res, unsigned status, std::string_view message) {
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body.assign(message);
  res.body.push_back('\n');
}

void writeNotFound(Response& res) { writePlainError(res, 404, "404 page not found"); }

}  // namespace orl::http
