#pragma once
// Request and answer records: a record lists its fields once, as JSON name
// and member, in declaration order, and that list serves both reading a
// request into the record and writing the record as an answer.
//
//   struct JobRef {
//     std::int64_t id = 0;
//     static constexpr auto jsonFields() { return std::tuple(json::field("id", &JobRef::id)); }
//   };
//
// Field types: bool, std::string, integers, double, std::optional and
// std::vector of these, and nested records.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/text.h"

namespace orl::json {

template <class Record, class T>
struct Field {
  std::string_view name;
  T Record::*member;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
  return {name, member};
}

template <class T>
concept JsonRecord = requires {
  T::jsonFields();
};

template <JsonRecord R>
nlohmann::ordered_json toJSON(const R& record);

// Fills record from a JSON object: members are matched to fields by JSON
// name, an exact match first, else ignoring letter case; a member without a
// field, a value of the wrong type, a fraction or exponent for an integer
// and a number out of range are refused. null leaves a field unchanged.
template <JsonRecord R>
Result<void> fromJSON(const nlohmann::ordered_json& value, R& record);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// `before` "name" `after`, built by appending: GCC 12 warns falsely
// (-Wrestrict) about a string literal joined in front of a std::string.
inline std::string aboutField(std::string_view before, std::string_view name,
                              std::string_view after) {
  std::string text(before);
  text.append("\"").append(name).append("\"").append(after);
  return text;
}

template <class T>
nlohmann::ordered_json encode(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? encode(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(encode(item));
    return out;
  } else if constexpr (JsonRecord<T>) {
    return toJSON(value);
  } else {
    static_assert(
        std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_arithmetic_v<T>,
        "unsupported JSON field type");
    return nlohmann::ordered_json(value);
  }
}

template <class T>
Result<void> decode(const nlohmann::ordered_json& v, T& out, std::string_view name) {
  if (v.is_null()) return {};
  if constexpr (IsOptional<T>::value) {
    typename T::value_type item = out.value_or(typename T::value_type{});
    auto r = decode(v, item, name);
    if (r) out = std::move(item);
    return r;
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return fail(aboutField("field ", name, " must be a list"));
    T items;
    for (const auto& element : v) {
      typename T::value_type item{};
      if (auto r = decode(element, item, name); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (JsonRecord<T>) {
    return fromJSON(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(aboutField("field ", name, " must be true or false"));
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(aboutField("field ", name, " must be a string"));
    out = v.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_float()) return fail(aboutField("field ", name, " must be a whole number"));
    if (!v.is_number()) return fail(aboutField("field ", name, " must be a number"));
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (!std::in_range<T>(n)) return fail(aboutField("field ", name, " is out of range"));
      out = static_cast<T>(n);
    } else {
      auto n = v.get<std::int64_t>();
      if (!std::in_range<T>(n)) return fail(aboutField("field ", name, " is out of range"));
      out = static_cast<T>(n);
    }
    return {};
  } else {
    static_assert(std::is_floating_point_v<T>, "unsupported JSON field type");
    if (!v.is_number()) return fail(aboutField("field ", name, " must be a number"));
    auto n = v.get<double>();
    if (!std::isfinite(n) || n > std::numeric_limits<T>::max() ||
        n < std::numeric_limits<T>::lowest()) {
      return fail(aboutField("field ", name, " is out of range"));
    }
    out = static_cast<T>(n);
    return {};
  }
}

}  // namespace detail

template <JsonRecord R>
nlohmann::ordered_json toJSON(const R& record) {
  auto out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... f) {
        ((out[std::string(f.name)] = detail::encode(record.*(f.member))), ...);
      },
      R::jsonFields());
  return out;
}

template <JsonRecord R>
Result<void> fromJSON(const nlohmann::ordered_json& value, R& record) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail("expected a JSON object");
  const auto fields = R::jsonFields();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    bool matched = false;
    Result<void> outcome;
    auto tryField = [&](const auto& f, bool exact) {
      if (matched) return;
      if (exact ? f.name == key : equalsIgnoringAsciiCase(f.name, key)) {
        matched = true;
        outcome = detail::decode(it.value(), record.*(f.member), f.name);
      }
    };
    std::apply([&](const auto&... f) { (tryField(f, true), ...); }, fields);
    std::apply([&](const auto&... f) { (tryField(f, false), ...); }, fields);
    if (!matched) return fail(detail::aboutField("unknown field ", key, ""));
    if (!outcome) return outcome;
  }
  return {};
}

}  // namespace orl::json
