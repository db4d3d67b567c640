/*
 * Builds the tables of built-in, scan and print commands, their parameter schemas, and the
 * translation of scanner and print errors into command errors. A table row joins an id, a label
 * key, a doc key, a schema function and a run function. The three case commands carry run
 * functions that do the work; the other rows carry handled_by_session, a placeholder that refuses
 * to run, and is_session_command tells such ids apart. The table functions call loader() first, so
 * the text domain is registered before a row's keys can be looked up.
 */
#include "qv_session/builtins.hpp"

#include "qv_i18n/i18n.hpp"
#include "qv_module_api/import_schema.hpp"
#include "qv_module_api/schema.hpp"
#include "qv_scanner/control/catalog.hpp"
#include "qv_session_ftl.hpp"

namespace qv_session {

// The function-local static registers the embedded texts on the first call and hands back the same
// loader afterwards, so calling it at the top of each entry point costs little. C++ makes that
// first initialisation thread-safe.
const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-session", ftl_files());
  return l;
}

}  // namespace qv_session

namespace qv_session::builtins {

using qv_json::Value;
using qv_module_api::schema::Schema;

// Row order is id, label key, doc key, schema function, run function. The schema functions are
// named here, not called. A row that uses handled_by_session also needs its id in the kInPlace
// list of is_session_command, or the two disagree about who runs the command.
std::vector<CommandSpec> specs() {
  loader();
  return {
      {"project.new", "session-cmd-project-new", "session-cmd-project-new-doc", new_params_schema, handled_by_session},
      {"project.open", "session-cmd-project-open", "session-cmd-project-open-doc", open_params_schema,
       handled_by_session},
      {"project.save", "session-cmd-project-save", "session-cmd-project-save-doc", save_params_schema,
       handled_by_session},
      {"case.import", "session-cmd-case-import", "session-cmd-case-import-doc", import_params_schema, run_import},
      {"case.set-role", "session-cmd-case-set-role", "session-cmd-case-set-role-doc", set_role_params_schema,
       run_set_role},
      {"case.remove-scan", "session-cmd-case-remove-scan", "session-cmd-case-remove-scan-doc",
       remove_scan_params_schema, run_remove_scan},
      {"edit.undo", "session-cmd-edit-undo", "session-cmd-edit-undo-doc", no_params_schema, handled_by_session},
      {"edit.redo", "session-cmd-edit-redo", "session-cmd-edit-redo-doc", no_params_schema, handled_by_session},
      {"steps.list", "session-cmd-steps-list", "session-cmd-steps-list-doc", no_params_schema, handled_by_session},
      {"steps.rewind", "session-cmd-steps-rewind", "session-cmd-steps-rewind-doc", rewind_params_schema,
       handled_by_session},
      {"view.set", "session-cmd-view-set", "session-cmd-view-set-doc", view_schema, handled_by_session},
  };
}

// The rows come from the scanner catalog, so a command added there appears here without a change.
// is_session_command knows these commands by the prefixes "scan." and "turntable.", so a catalog
// name outside both would not be recognised.
std::vector<CommandSpec> scan_specs() {
  loader();
  std::vector<CommandSpec> out;
  for (const auto& info : qv_scanner::control::command_infos())
    out.push_back({info.name, info.title_key, info.doc_key, info.schema, handled_by_session});
  return out;
}

// Takes the error by value so that its text can be moved out. Bad parameters and cancellation keep
// their own kinds, which lets a caller tell them from a real failure.
CommandError scan_error(qv_scanner::ScanError e) {
  switch (e.kind) {
    case qv_scanner::ScanErrorKind::InvalidParams: return CommandError::invalid(std::move(e.text));
    case qv_scanner::ScanErrorKind::Cancelled: return CommandError::cancelled();
    // The code goes in front of the message because CommandError::failed gets a single string
    // here: code "a" and message "b" become "a: b".
    default: return CommandError::failed(e.code() + ": " + e.message());
  }
}

// Same pattern as scan_specs, fed from the print catalog, whose ids need the prefix "print." to be
// recognised by is_session_command.
std::vector<CommandSpec> print_specs() {
  loader();
  std::vector<CommandSpec> out;
  for (const auto& info : qv_print::commands::command_infos())
    out.push_back({info.id, info.label_key, info.doc_key, info.schema, handled_by_session});
  return out;
}

// Sorts by the error's code string: cancellation first, then the codes that count as invalid
// input, and the rest as failed. A new code therefore reports as failed until it is added to
// kInvalid. Unlike scan_error, the code itself is not put into the message.
CommandError print_error(qv_print::commands::PrintCommandError e) {
  const std::string code = e.code();
  if (code == "print-cancelled") return CommandError::cancelled();
  static constexpr std::string_view kInvalid[] = {"invalid-params",         "print-no-resin-preset",
                                                  "print-unknown-profile",  "print-no-machine-params",
                                                  "print-no-inputs",        "print-model-mismatch",
                                                  "print-invalid-settings", "print-invalid-layout"};
  for (auto k : kInvalid)
    if (code == k) return CommandError::invalid(e.message());
  return CommandError::failed(e.message());
}

// Fills the run slot of commands that need the session itself, such as its undo history or project
// path, which a run function does not receive. Calling it directly changes nothing and returns an
// invalid error.
CommandResult<RunOutput> handled_by_session(const qv_case::CaseState&, const Value&, const qv_jobs::JobCtx&) {
  return std::unexpected(CommandError::invalid("session command: run it through Session::execute"));
}

// The dot belongs to the prefix test: "scan.x" matches, "scanner.x" does not. The case commands
// give false, since their run functions work from the case state alone.
bool is_session_command(std::string_view id) {
  if (id.starts_with("scan.") || id.starts_with("turntable.")) return true;
  if (id.starts_with("print.")) return true;
  // These eight ids are exactly the rows of specs() that use handled_by_session; change both
  // together.
  static constexpr std::string_view kInPlace[] = {"view.set",     "edit.undo",    "edit.redo",    "steps.list",
                                                  "project.new",  "project.open", "project.save", "steps.rewind"};
  for (auto k : kInPlace)
    if (id == k) return true;
  return false;
}

// --- schemas -----------------------------------------------------------------

namespace {

// Common start of the hand-written parameter records. The object is closed, so a misspelt key
// breaks the schema instead of passing unnoticed.
Schema record(std::string_view title, std::string_view description) {
  return Schema::object().title(title).description(description).additional_properties(false);
}

// Has no `auto`, unlike role_choice: a role change needs a definite role at both ends.
Schema role_param() {
  return Schema::choice("Arch or bite.", {{"upper", "Upper (maxillary) arch."},
                                          {"lower", "Lower (mandibular) arch."},
                                          {"bite", "Bite registration."}});
}

Schema role_choice() {
  return Schema::choice("Role of an imported scan, or `auto` to let the import decide.",
                        {{"auto", "The import decides: file name, then a free arch (provisional)."},
                         {"upper", "Upper (maxillary) arch."},
                         {"lower", "Lower (mandibular) arch."},
                         {"bite", "Bite registration."}});
}

}  // namespace

// A closed object without properties, so `{}` fits and an object with any key does not.
Value no_params_schema() { return record("NoParams", "Parameters of the commands without parameters.").root(); }

Value new_params_schema() {
  return record("NewParams", "Parameters of `project.new`.")
      .property("patient_code", Schema::string().default_value("").description(
                                    "Pseudonymised patient code of the new case."))
      .root();
}

Value open_params_schema() {
  return record("OpenParams", "Parameters of `project.open`.")
      .property("path", Schema::string().description("Path of the `.qvprj` file."), Schema::Required)
      .root();
}

// Nullable with a null default, so a null path and a missing one mean the same: save to the open
// file.
Value save_params_schema() {
  return record("SaveParams", "Parameters of `project.save`.")
      .property("path", Schema::string().nullable().default_value(nullptr).description(
                            "Target path; the open file when missing. `.qvprj` is appended when\n"
                            "the path has another extension or none."))
      .root();
}

Value rewind_params_schema() {
  return record("RewindParams", "Parameters of `steps.rewind`.")
      .property("step", Schema::string().description("Id of the step to go back to."), Schema::Required)
      .root();
}

// The shared builder makes the structure; this supplies the wording and the role choice that
// includes `auto`. run_import checks the rule of exactly one of `path` and `files` itself.
Value import_params_schema() {
  return qv_module_api::schema::import_schema(
      {.description = "Parameters of `case.import`: exactly one of `path` and `files`.",
       .file = "One file of a `case.import` batch.",
       .role = "Arch or bite of `path`; the default for the entries of `files` that\n"
               "have no role of their own. `auto` or missing lets the import decide\n"
               "(file name, then a free arch, marked provisional)."},
      role_choice());
}

// `from` and `to` both refer to the definition "RoleParam", which the define call below adds to
// the same schema; without it the references would point nowhere. `scan_id` stays optional because
// a role held by a single scan already identifies it.
Value set_role_params_schema() {
  return record("SetRoleParams", "Parameters of `case.set-role`.")
      .property("from", Schema::ref("RoleParam").description("Role the scan has now."), Schema::Required)
      .property("to",
                Schema::ref("RoleParam").description("Role the scan gets. A scan already there takes the `from` role."),
                Schema::Required)
      .property("scan_id", Schema::string().nullable().default_value(nullptr).description(
                               "Id of the scan, needed when `from` is `bite` and the case has two\n"
                               "bite scans."))
      .define("RoleParam", role_param())
      .root();
}

Value remove_scan_params_schema() {
  return record("RemoveScanParams", "Parameters of `case.remove-scan`.")
      .property("scan_id", Schema::string().description("Id of the scan to remove (any role)."), Schema::Required)
      .root();
}

// Written as plain JSON instead of through record() because this object is open: unlisted keys are
// accepted. The listed ones are still constrained, for example a width of 0 is below the minimum
// of 1. No key is required, so a call may change a single setting.
Value view_schema() {
  Value props = Value::object();
  props["preset"] = Value{{"type", "string"},
                          {"enum", Value::array({"front", "back", "left", "right", "top", "bottom", "iso"})},
                          {"description", "Camera preset."}};
  props["width"] = Value{{"type", "integer"}, {"minimum", 1}, {"description", "Image width in pixels."}};
  props["height"] = Value{{"type", "integer"}, {"minimum", 1}, {"description", "Image height in pixels."}};
  props["visible"] = Value{{"type", "array"},
                           {"items", Value{{"type", "string"}}},
                           {"description", "Items to show (e.g. scan roles); all when missing."}};
  return Value{{"type", "object"},
               {"description",
                "View parameters stored for the renderer; keys set to null are removed. Other keys are kept as "
                "given."},
               {"properties", std::move(props)},
               {"additionalProperties", true}};
}

}  // namespace qv_session::builtins
