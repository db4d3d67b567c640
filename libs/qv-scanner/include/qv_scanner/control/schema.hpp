#pragma once
// Pieces of the parameter schemas (JSON Schema draft 2020-12): every record
// is an object that refuses other members; named records and enumerations
// sit once under "$defs" and are referred to.
#include <string_view>

#include "qv_json/json.hpp"

namespace qv_scanner::control::schema {

inline constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

// {"type": "object", "additionalProperties": false, "description": ...}
qv_json::Value object(std::string_view description);
// Adds "title" (unless present), "$schema" and "$defs" (when not empty).
qv_json::Value root(qv_json::Value s, std::string_view title, qv_json::Value defs);
// {"anyOf": [{"$ref": "#/$defs/<name>"}, {"type": "null"}], "description": ...}
qv_json::Value nullable_ref(std::string_view name, std::string_view description);
qv_json::Value typed(std::string_view type, std::string_view description);

}  // namespace qv_scanner::control::schema
