#pragma once
// The parameters of a scan import: `case.import` and the module commands that
// take the same ones (exactly one of `path` and `files`, a role for each).
#include <string_view>

#include "qv_json/json.hpp"
#include "qv_module_api/schema.hpp"

namespace qv_module_api::schema {

// What each import command says in its own words.
struct ImportTexts {
  std::string_view description;  // of the whole
  std::string_view file;         // of one entry of `files`
  std::string_view role;         // of the top-level `role`
};

// "ImportParams", with the definitions "ImportFileParam" and "RoleChoice"
// (the given choice).
qv_json::Value import_schema(const ImportTexts& texts, Schema role_choice);

}  // namespace qv_module_api::schema
