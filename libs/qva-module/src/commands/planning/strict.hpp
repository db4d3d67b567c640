#pragma once
// A record's parameters with the members it does not define refused before
// it is read.
#include <string_view>
#include <tuple>
#include <vector>

#include "../keys.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::planning {

template <class T>
CommandResult<T> strict_params(const qv_json::Value& v) {
  if (v.is_object()) {
    static const auto d = json_record(qv_json::Tag<T>{});
    std::vector<std::string_view> names;
    std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, d.fields);
    if (auto e = keys::unknown_key(v, names)) return std::unexpected(CommandError::invalid("parameters: " + e->message()));
  }
  return parse_params<T>(v);
}

}  // namespace qva_module::commands::planning
