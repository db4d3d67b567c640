#pragma once
// Parameters come from agents and scripts: a key that a record does not
// define is refused rather than skipped (the JSON kit's reader skips it).
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qva_module::commands::keys {

inline std::optional<qv_json::JsonError> unknown_key(const qv_json::Value& v, std::span<const std::string_view> names) {
  if (!v.is_object()) return std::nullopt;
  for (const auto& [k, e] : v.items()) {
    bool known = false;
    for (std::string_view n : names) known = known || n == k;
    if (!known) return qv_json::unknown_field(k, std::vector<std::string_view>(names.begin(), names.end()));
  }
  return std::nullopt;
}

inline std::optional<qv_json::JsonError> unknown_key(const qv_json::Value& v,
                                                     std::initializer_list<std::string_view> names) {
  return unknown_key(v, std::span<const std::string_view>(names.begin(), names.size()));
}

}  // namespace qva_module::commands::keys
