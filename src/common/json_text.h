#pragma once
// Writing records as compact JSON text straight into one string, the same
// bytes the answer writer produces through nlohmann::json: strings escaped as
// it escapes them, invalid UTF-8 replaced the way its replace mode does, and
// "<", ">" and "&" written as \u003c, \u003e and \u0026 so an answer can never
// be read as markup. Used where building a JSON value first costs too much,
// such as the job list the page polls.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json_record.h"

namespace orl::json {

// A JSON string literal, quotes included.
void appendString(std::string& out, std::string_view text);
void appendNumber(std::string& out, std::int64_t value);
void appendNumber(std::string& out, std::uint64_t value);
// The shortest text that reads back as the same double; "null" for NaN and
// infinities, and a whole number keeps ".0".
void appendNumber(std::string& out, double value);

template <JsonRecord R>
void appendRecord(std::string& out, const R& record);

template <class T>
void appendValue(std::string& out, const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      appendValue(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (detail::IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      appendValue(out, item);
    }
    out.push_back(']');
  } else if constexpr (JsonRecord<T>) {
    appendRecord(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    appendString(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    appendNumber(out, static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    appendNumber(out, static_cast<std::int64_t>(value));
  } else {
    static_assert(std::is_integral_v<T>, "unsupported JSON field type");
    appendNumber(out, static_cast<std::uint64_t>(value));
  }
}

template <JsonRecord R>
void appendRecord(std::string& out, const R& record) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!first) out.push_back(',');
          first = false;
          appendString(out, field.name);
          out.push_back(':');
          appendValue(out, record.*(field.member));
        };
        (one(f), ...);
      },
      R::jsonFields());
  out.push_back('}');
}

}  // namespace orl::json
