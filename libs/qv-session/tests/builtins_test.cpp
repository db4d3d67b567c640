// The built-in command table, the parameter reader and the schemas.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qv_base/version.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_session/builtins.hpp"

namespace {

using namespace qv_session::builtins;
using qv_json::Value;
using qv_session_test::error_text;

using qv_session_test::json;

// Pins the order as well as the ids, since the table order is what users of the command list see.
// A new command has to be added here at its place.
TEST(BuiltinTable, ListsTheElevenCommandsInOrderWithTheirTexts) {
  const auto table = specs();
  std::vector<std::string_view> ids;
  for (const auto& s : table) {
    ids.push_back(s.id);
    // The doc key is the label key plus `-doc`. Both must have a text, because describe()
    // translates both.
    EXPECT_EQ(std::string(s.doc_key), std::string(s.label_key) + "-doc");
    EXPECT_TRUE(qv_i18n::has(s.label_key)) << s.label_key;
    EXPECT_TRUE(qv_i18n::has(s.doc_key)) << s.doc_key;
    EXPECT_TRUE(s.schema().is_object()) << s.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string_view>{"project.new", "project.open", "project.save", "case.import",
                                                "case.set-role", "case.remove-scan", "edit.undo", "edit.redo",
                                                "steps.list", "steps.rewind", "view.set"}));
  // Index 3 is `case.import`, the first of the three case commands.
  EXPECT_EQ(table[3].label_key, "session-cmd-case-import");

  EXPECT_EQ(qv_i18n::tr("session-cmd-steps-rewind"), "Go back to step");
  // The language is a global setting, so it is put back to English below; other tests compare
  // English texts.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(qv_i18n::tr("session-cmd-steps-rewind"), "Torna al passaggio");
  EXPECT_EQ(qv_i18n::tr("session-cmd-case-set-role"), "Imposta ruolo della scansione");
  // The role argument is translated too: `lower` turns into the Italian name of the lower arch
  // inside the sentence.
  EXPECT_EQ(qv_i18n::tr_args("session-set-role-error-no-scan", {{"role", "lower"}}),
            "Il caso non ha nessuna scansione con il ruolo arcata inferiore.");
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  EXPECT_EQ(qv_i18n::tr_args("session-set-role-error-no-scan", {{"role", "bite"}}),
            "The case has no scan with the role bite.");
}

// The table gives session commands an execute function that just refuses, because they need the
// session and not merely a case state. Session::execute_with() sends them to run_in_place() before
// that function could be called.
TEST(BuiltinTable, SessionCommandsRefuseToRunOutsideTheSession) {
  const qv_case::CaseState state(qv_case::Case::make("P1"));
  for (const auto& s : specs()) {
    // The case commands work on a state alone, so their functions really run and do not belong in
    // this check.
    if (std::string_view(s.id).starts_with("case.")) continue;
    auto r = s.execute(state, Value(nullptr), qv_jobs::JobCtx::detached());
    EXPECT_EQ(error_text(r), "invalid: session command: run it through Session::execute") << s.id;
  }
  EXPECT_EQ(state.case_.patient_code, "P1");
}

TEST(BuiltinTable, TellsWhichCommandsTheSessionCarriesOut) {
  // The bare `scan.` shows that scanner ids match by prefix. The true answer for them and for
  // `print.prepare` is why execute_with() has to sort those out earlier.
  for (std::string_view id : {"scan.", "turntable.calibrate", "print.prepare", "view.set", "edit.undo", "edit.redo",
                              "steps.list", "steps.rewind", "project.new", "project.open", "project.save"})
    EXPECT_TRUE(is_session_command(id)) << id;
  // The other ids match as a whole: a trailing blank, a capital letter or an extra `s` is enough
  // to fail, and so is `scan` without its dot.
  for (std::string_view id : {"case.import", "case.set-role", "view.set ", "View.set", "edit.undos", "scan", "", "demo.x"})
    EXPECT_FALSE(is_session_command(id)) << id;
}

TEST(ParseParams, ReadsNullObjectsAndArraysAndRefusesWhatRecordsDoNotDefine) {
  // A record without fields can be written as null, an empty object or an empty array.
  for (const char* text : {"null", "{}", "[]"}) EXPECT_TRUE(parse_params<NoParams>(json(text))) << text;
  EXPECT_EQ(error_text(parse_params<NoParams>(json(R"({"x": 1})"))),
            "invalid: parameters: unknown field `x`, there are no fields");
  EXPECT_EQ(error_text(parse_params<NoParams>(json("[1]"))),
            "invalid: parameters: invalid length 1, expected fewer elements in array");

  // Null gives a record with its defaults, here an empty patient code, so `project.new` works
  // without parameters.
  EXPECT_EQ(parse_params<NewParams>(Value(nullptr)).value().patient_code, "");
  EXPECT_EQ(parse_params<NewParams>(json(R"({"patient_code": "A7"})")).value().patient_code, "A7");
  EXPECT_EQ(error_text(parse_params<NewParams>(json(R"({"patient_code": 5})"))),
            "invalid: parameters: invalid type: integer `5`, expected a string");

  // A required field has no default, so an empty object fails and the error names the field.
  EXPECT_EQ(error_text(parse_params<OpenParams>(json("{}"))), "invalid: parameters: missing field `path`");
  EXPECT_EQ(error_text(parse_params<OpenParams>(json(R"({"name": "x"})"))),
            "invalid: parameters: unknown field `name`, expected `path`");
  EXPECT_EQ(error_text(parse_params<OpenParams>(json("7"))),
            "invalid: parameters: invalid type: integer `7`, expected struct OpenParams");

  // A null path and a missing one give the same record, and Session::save() then writes to the
  // open file.
  EXPECT_EQ(parse_params<SaveParams>(json(R"({"path": null})")).value(), SaveParams{});
  EXPECT_EQ(parse_params<SaveParams>(json("{}")).value(), SaveParams{});

  // Arrays fill the fields by position, so `["seg"]` sets step. Too many entries and too few are
  // both refused, each with its own text.
  EXPECT_EQ(parse_params<RewindParams>(json(R"(["seg"])")).value().step, "seg");
  EXPECT_EQ(error_text(parse_params<RewindParams>(json(R"(["a", "b"])"))),
            "invalid: parameters: invalid length 2, expected fewer elements in array");
  EXPECT_EQ(error_text(parse_params<RewindParams>(json("[]"))),
            "invalid: parameters: invalid length 0, expected struct RewindParams with 1 element");

  // Unknown fields are refused in nested records too, by position as well.
  EXPECT_EQ(error_text(parse_params<ImportParams>(json(R"({"files": [{"path": "a", "paths": 1}]})"))),
            "invalid: parameters: unknown field `paths`, expected `path` or `role`");
  // By position, null stands for `path` and the list for `files`, and the stray key is still found
  // one level down.
  EXPECT_EQ(error_text(parse_params<ImportParams>(json(R"([null, [{"path": "a", "x": 1}]])"))),
            "invalid: parameters: unknown field `x`, expected `path` or `role`");
  EXPECT_EQ(error_text(parse_params<SetRoleParams>(json(R"({"from": "upper", "to": "lower", "id": "x"})"))),
            "invalid: parameters: unknown field `id`, expected one of `from`, `to`, `scan_id`");
  // Role names are compared with their case, so `Upper` is not `upper`.
  EXPECT_EQ(error_text(parse_params<SetRoleParams>(json(R"({"from": "Upper", "to": "lower"})"))),
            "invalid: parameters: unknown variant `Upper`, expected one of `upper`, `lower`, `bite`");
}

// The schemas are written for callers, while parse_params() does the actual checking. These
// expectations keep the two in step on required fields, defaults and allowed values.
TEST(Schemas, DescribeTheRecords) {
  const Value none = no_params_schema();
  EXPECT_EQ(none["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(none["title"], "NoParams");
  EXPECT_EQ(none["additionalProperties"], false);
  // A record without fields leaves both keys out instead of giving them empty values.
  EXPECT_FALSE(none.contains("properties"));
  EXPECT_FALSE(none.contains("required"));

  EXPECT_EQ(new_params_schema()["properties"]["patient_code"]["default"], "");
  EXPECT_EQ(open_params_schema()["required"], json(R"(["path"])"));
  const Value save = save_params_schema()["properties"]["path"];
  // The type list allows null, matching the parser, which takes null as no path.
  EXPECT_EQ(save["type"], json(R"(["string", "null"])"));
  EXPECT_TRUE(save["default"].is_null());
  EXPECT_EQ(save["description"],
            "Target path; the open file when missing. `.qvprj` is appended when\nthe path has another extension or none.");

  const Value imp = import_params_schema();
  // Exactly one of `path` and `files` must be given. Neither is required on its own, so there is
  // no `required` at the top level.
  EXPECT_EQ(imp["oneOf"], json(R"([{"required": ["path"]}, {"required": ["files"]}])"));
  EXPECT_FALSE(imp.contains("required"));
  EXPECT_EQ(imp["$defs"]["ImportFileParam"]["required"], json(R"(["path"])"));
  // Four choices: the three roles and `auto`, which comes first.
  EXPECT_EQ(imp["$defs"]["RoleChoice"]["oneOf"].size(), 4u);
  EXPECT_EQ(imp["$defs"]["RoleChoice"]["oneOf"][0]["const"], "auto");
  EXPECT_EQ(imp["properties"]["files"]["items"]["$ref"], "#/$defs/ImportFileParam");

  const Value set = set_role_params_schema();
  // `scan_id` is optional here, as it is needed only when several scans share the role.
  EXPECT_EQ(set["required"], json(R"(["from", "to"])"));
  EXPECT_EQ(set["$defs"]["RoleParam"]["description"], "Arch or bite.");
  EXPECT_EQ(remove_scan_params_schema()["required"], json(R"(["scan_id"])"));

  const Value view = view_schema();
  // Unlike the parameter schemas, this one carries no `$schema` key.
  EXPECT_FALSE(view.contains("$schema"));
  // Extra keys are allowed, in line with `view.set`, which stores whatever key it is given.
  EXPECT_EQ(view["additionalProperties"], true);
  EXPECT_EQ(view["properties"]["preset"]["enum"].size(), 7u);
  EXPECT_EQ(view["properties"]["width"]["minimum"], 1);
}

// Compares the version in the library with the one the build passes in, so a change to just one of
// them fails.
TEST(Version, FollowsTheProjectVersion) { EXPECT_EQ(qv_base::kVersion, QV_PROJECT_VERSION); }

}  // namespace
