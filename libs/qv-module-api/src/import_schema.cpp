/*
 * Builds the JSON Schema for an import command's parameters from the caller's texts and role
 * schema. One record describes a single file, the outer object takes either a path or a list of
 * such records, and both share the role definition.
 */
#include "qv_module_api/import_schema.hpp"

#include <utility>

namespace qv_module_api::schema {

using qv_json::Value;

Value import_schema(const ImportTexts& texts, Schema role_choice) {
  Schema file = Schema::object()
                    .description(texts.file)
                    .additional_properties(false)
                    .property("path", Schema::string().description("Path of the STL, OBJ or PLY file."),
                              Schema::Required)
                    .property("role", Schema::ref("RoleChoice")
                                          .description("Arch or bite of this file; `auto` or missing lets the "
                                                       "import decide.")
                                          .nullable());
  // Both definitions must sit on this outer object, because ref() writes `#/$defs/...` paths that
  // resolve from the document root, also from inside the file record.
  Value v = Schema::object()
                .title("ImportParams")
                .description(texts.description)
                .additional_properties(false)
                .property("path", Schema::string().nullable().default_value(nullptr).description(
                                      "Path of one STL, OBJ or PLY file. Give this or `files`."))
                .property("files", Schema::array(Schema::ref("ImportFileParam"))
                                       .nullable()
                                       .description("Several files, each with its own optional role. Give this "
                                                    "or `path`."))
                .property("role", Schema::ref("RoleChoice").description(texts.role).nullable())
                .define("ImportFileParam", std::move(file))
                .define("RoleChoice", std::move(role_choice))
                .root();
  // Exactly one branch must match, and `required` looks at the key alone, so an object with
  // neither key or with both is rejected.
  v["oneOf"] = Value::array({Value{{"required", Value::array({"path"})}}, Value{{"required", Value::array({"files"})}}});
  return v;
}

}  // namespace qv_module_api::schema
