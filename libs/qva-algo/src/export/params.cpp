/*
 * Reads the parameters of the export from JSON and describes them as JSON Schema. Reading checks
 * the field names first and converts the typed values after that. The schema is a separate
 * hand-built value, so a field added to one side has to be added to the other as well. The choice
 * of print files has a schema of its own, outside the parameter object.
 */
#include "qva_algo/export/params.hpp"

#include "../strict.hpp"
#include "qva_model/describe.hpp"

namespace qva_algo::export_ {

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  // A missing parameter block counts as a request for the defaults, so null succeeds here before
  // the field check sees it.
  if (v.is_null()) return Params{};
  // These six names match the keys of props in params_schema, which sets additionalProperties to
  // false.
  if (auto e = detail::check_fields(v, {"dir", "start_date", "interval_days", "policy", "lang", "title"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

qv_json::Value workflow_schema() {
  return qva_model::enum_schema_of("Which print files the full export makes.",
                                   {{"both", "Models for thermoforming and aligners to print directly."},
                                    {"thermo", "Models for thermoforming only."},
                                    {"direct", "Aligners to print directly only."}},
                                   false);
}

qv_json::Value params_schema() {
  using qv_json::Value;
  Value policy = qva_model::enum_schema_of(
      "Interval policy of the calendar.",
      {{"fixed", "Every aligner for the same number of days."},
       {"adaptive", "7 or 14 days, depending on the movements of the aligner."}},
      false);
  Value lang = qva_model::enum_schema_of("Language of the text of the calendar.",
                                         {{"en", "English."}, {"it", "Italian."}}, false);
  // The defaults here are literals and not taken from Params, so a changed default must be changed
  // here too. Null stands for "not given" in the three nullable fields, and plan_calendars then
  // picks the value.
  Value props = {
      {"dir", {{"type", "string"}, {"description", "Target directory (created if it does not exist)."}, {"default", ""}}},
      {"start_date",
       {{"type", {"string", "null"}},
        {"description", "Delivery date of the first aligner, `YYYY-MM-DD` (default today)."},
        {"default", nullptr}}},
      {"interval_days",
       {{"type", {"integer", "null"}},
        {"format", "uint32"},
        {"minimum", 0},
        {"maximum", 4294967295u},
        {"description", "Days of wear of each aligner (default: the evidence value, 14)."},
        {"default", nullptr}}},
      {"policy",
       {{"anyOf", {{{"$ref", "#/$defs/Policy"}}, {{"type", "null"}}}},
        {"description", "Interval policy of the calendar (default fixed)."},
        {"default", nullptr}}},
      {"lang", {{"$ref", "#/$defs/Lang"}, {"description", "Language of the text of the calendar."}, {"default", "en"}}},
      {"title", {{"type", "string"}, {"description", "Name of the case in the calendar events."}, {"default", "aligners"}}},
  };
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the export."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Policy", policy}, {"Lang", lang}}}};
}

}  // namespace qva_algo::export_
