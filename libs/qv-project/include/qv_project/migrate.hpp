#pragma once
// Upgrading older project containers in memory before they are decoded.
#include <cstdint>
#include <expected>
#include <string>

#include "qv_json/json.hpp"
#include "qv_project/lib.hpp"

namespace qv_project {

// Version 0 goes through v0_to_v1 and then reads as version 1; any other
// version is left as it is. A failed step is a Migration error of the
// container "project".
std::expected<void, QvprjError> migrate_container(qv_json::Value& manifest, qv_json::Value& case_doc, uint32_t from);

// Version 0 called the patient code "patient" and had no "units".
std::expected<void, std::string> v0_to_v1(qv_json::Value& manifest, qv_json::Value& case_doc);

}  // namespace qv_project
