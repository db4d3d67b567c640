#pragma once
// Parameters come from agents and scripts: a member the record does not
// define is refused before the record is read.
#include <string_view>
#include <tuple>
#include <vector>

#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::planning {

template <class T>
CommandResult<T> strict_params(const qv_json::Value& v) {
  if (v.is_object()) {
    static const auto d = json_record(qv_json::Tag<T>{});
    std::vector<std::string_view> names;
    std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, d.fields);
    for (const auto& [key, _] : v.items()) {
      bool known = false;
      for (std::string_view n : names) known = known || n == key;
      if (!known)
        return std::unexpected(CommandError::invalid("parameters: " + qv_json::unknown_field(key, names).message()));
    }
  }
  return parse_params<T>(v);
}

}  // namespace qva_module::commands::planning
