/*
 * Reads the parameters of the print-check and manifest commands from JSON, describes both as JSON
 * schemas, and picks stages and renders notes for the export commands. Readers and schemas are
 * written separately: a reader goes through `planning::strict_params`, while a schema spells out
 * each property, its default and its text by hand. A parameter added to one of the structs
 * therefore needs its property added to the schema here as well.
 */
#include "qva_module/commands/export/params.hpp"

#include "qv_module_api/schema.hpp"
#include "qva_model/describe.hpp"
#include "qva_module/commands/export/documents.hpp"
#include "../planning/strict.hpp"

namespace qva_module::commands::export_ {

namespace {

using qv_json::Value;
using qv_module_api::schema::Schema;

// Built from `kBuildPlateMm`, so the default in the schema follows the constant when it changes.
Value plate_default() { return Value::array({kBuildPlateMm[0], kBuildPlateMm[1], kBuildPlateMm[2]}); }

}  // namespace

CommandResult<PrintCheckParams> read_print_check_params(const Value& v) {
  return planning::strict_params<PrintCheckParams>(v);
}

CommandResult<ManifestParams> read_manifest_params(const Value& v) {
  return planning::strict_params<ManifestParams>(v);
}

Value print_check_schema() {
  // Both bounds are 3, so the schema accepts `[x, y, z]` and rejects a list of two or four
  // numbers. It is copied below before `nullable` is applied.
  const Schema plate = Schema::array(Schema::number()).min_items(3).max_items(3);
  Value v =
      Schema::object()
          .title("PrintCheckParams")
          .description("Parameters of `aligners.output.print-check`.")
          .property("stages", Schema::array(Schema::integer<uint32_t>())
                                  .description("Stages to check (0 is the initial situation); default: the first and\n"
                                               "the last.")
                                  .default_value(Value::array()))
          .property("self_intersections", Schema::boolean()
                                              .description("Count the self-intersections (the slow part).")
                                              .default_value(true))
          .property("build_plate_mm",
                    Schema(plate)
                        .nullable()
                        .description("Build volume of the printer `[x, y, z]` (mm); `null` skips the fit.")
                        .default_value(plate_default()))
          .property("shells", Schema::boolean()
                                  .nullable()
                                  .description("Files from the shell stage (models and aligners): `null` when the\n"
                                               "case has the closed teeth and the gingiva, `false` the scans.")
                                  .default_value(Value()))
          .property("quality", Schema::ref("Quality")
                                   .nullable()
                                   .description("Quality of the shell-stage files; default the quality stored in the\n"
                                                "case.")
                                   .default_value(Value()))
          .property("voxel_mm", Schema::number()
                                    .nullable()
                                    .description("Detail of the models and shells (mm), instead of the quality's.")
                                    .default_value(Value()))
          .property("min_thickness_mm",
                    Schema::number()
                        .nullable()
                        .description("Thinnest wall allowed in an aligner (mm); `null` skips the thickness.")
                        .default_value(0.3))
          .additional_properties(false)
          .root();
  // The `quality` property above holds just a reference by name. The definition it points to is
  // added here, once the root object exists; without it the reference would lead nowhere.
  v["$defs"]["Quality"] = qva_model::enum_schema<Quality>();
  return v;
}

// `additional_properties(false)` makes a misspelt key a schema violation instead of a setting that
// is quietly ignored.
Value manifest_schema() {
  return Schema::object()
      .title("ManifestParams")
      .description("Parameters of `aligners.output.manifest`.")
      .property("dir", Schema::string().description("Export folder.").default_value(""))
      .property("verify",
                Schema::boolean()
                    .description("Verify the folder against its `manifest.json` (default). When false,\n"
                                 "write a manifest of the files found, replacing the existing one.")
                    .default_value(true))
      .additional_properties(false)
      .root();
}

// Keeps the order and the repeats of the request and silently drops stages past `last`. With
// `last` = 5, an empty request gives {0, 5}, {7, 2, 2} gives {2, 2}, and {9} gives an empty list,
// so a caller must be ready for nothing to check.
std::vector<uint32_t> stages_to_check(const std::vector<uint32_t>& requested, uint32_t last) {
  if (requested.empty()) return {0, last};
  std::vector<uint32_t> out;
  for (uint32_t s : requested)
    if (s <= last) out.push_back(s);
  return out;
}

// The notes on the choice of meshes come first, then the provider's, each group in the order
// given: nothing is sorted or merged here.
std::vector<std::string> note_texts(const std::vector<qva_algo::export_::Note>& choice,
                                    const std::vector<qva_algo::export_::Note>& provider,
                                    qva_algo::report::text::Lang lang) {
  std::vector<std::string> out;
  for (const auto& n : choice) out.push_back(qva_algo::report::text::note(report_note(n), lang));
  for (const auto& n : provider) out.push_back(qva_algo::report::text::note(report_note(n), lang));
  return out;
}

}  // namespace qva_module::commands::export_
