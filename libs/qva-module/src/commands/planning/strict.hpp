#pragma once
// A record's parameters with the keys it does not define refused before it
// is read (the JSON kit's refusing check, at every depth).
#include "qv_json/strict.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::planning {

template <class T>
CommandResult<T> strict_params(const qv_json::Value& v) {
  if (auto e = qv_json::unknown_key<T>(v)) return std::unexpected(CommandError::invalid("parameters: " + e->message()));
  return parse_params<T>(v);
}

}  // namespace qva_module::commands::planning
