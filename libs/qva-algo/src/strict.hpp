#pragma once
// Parameter records that refuse keys they do not know.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qva_algo::detail {

inline qv_json::JsonError unknown_field(std::string_view got, std::initializer_list<std::string_view> names) {
  return qv_json::unknown_field(got, std::vector<std::string_view>(names));
}

// The first member of an object whose name is not among `names`.
inline std::optional<qv_json::JsonError> check_fields(const qv_json::Value& v,
                                                      std::initializer_list<std::string_view> names) {
  if (!v.is_object()) return std::nullopt;
  for (const auto& [k, e] : v.items()) {
    bool known = false;
    for (std::string_view n : names) known = known || n == k;
    if (!known) return unknown_field(k, names);
  }
  return std::nullopt;
}

inline const char* kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

}  // namespace qva_algo::detail
