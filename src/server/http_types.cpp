#include "server/http_types.h"

#include <algorithm>

namespace orl::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (sameName(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  remove(name);
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return sameName(f.name, name); });
}

void writePlainError(Response& res, unsigned status, std::string_view message) {
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body.assign(message);
  res.body.push_back('\n');
}

void writeNotFound(Response& res) { writePlainError(res, 404, "404 page not found"); }

}  // namespace orl::http
