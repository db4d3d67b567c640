#pragma once
// What the manual commands' parameter records share: the refusing reader
// and the parts of their schemas.
#include <array>
#include <string_view>

#include "qv_json/strict.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::manual::params {

using qv_module_api::schema::Schema;

// Keys the record does not define are refused before it is read.
template <class T>
qv_command::CommandResult<T> read(const qv_json::Value& v) {
  if (auto e = qv_json::unknown_key<T>(v))
    return std::unexpected(qv_command::CommandError::invalid("parameters: " + e->message()));
  return commands::parse_params<T>(v);
}

inline Schema point3() { return Schema::tuple({Schema::number(), Schema::number(), Schema::number()}); }
inline Schema tooth() { return Schema::integer<uint8_t>(); }
// A nullable reference to the "Arch" definition with its description.
inline Schema arch_ref(std::string_view description) {
  return Schema::ref("Arch").nullable().description(description).default_value(qv_json::Value());
}
// The root document with "Arch" among its definitions.
inline qv_json::Value with_arch(qv_json::Value root) {
  root["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  return root;
}

}  // namespace qva_module::manual::params
