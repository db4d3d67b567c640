#pragma once
// Parameter records that refuse keys they do not know.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qva_algo::detail {

// "unknown field `x`, expected one of `a`, `b`" (one name: "expected `a`";
// two: "expected `a` or `b`").
inline qv_json::JsonError unknown_field(std::string_view got, std::initializer_list<std::string_view> names) {
  std::string out = "unknown field `" + std::string(got) + "`, ";
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  const std::vector<std::string_view> n(names);
  if (n.size() == 1) {
    out += "expected " + tick(n[0]);
  } else if (n.size() == 2) {
    out += "expected " + tick(n[0]) + " or " + tick(n[1]);
  } else {
    out += "expected one of ";
    for (size_t i = 0; i < n.size(); ++i) out += (i ? ", " : "") + tick(n[i]);
  }
  return {out};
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
