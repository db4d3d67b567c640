// `aligners.case.import-scans` and its parameters, and the family's specs.
#include <initializer_list>

#include "qv_module_api/import_schema.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"
#include "../keys.hpp"

namespace qva_module::commands::import {

namespace {

using qv_json::Value;
using qv_module_api::schema::Schema;

using keys::unknown_key;

// Turns the JSON parameters of the two case commands into typed values, runs the scan import and
// registers both commands. Import parameters pass through read_import_params, which refuses
// unknown keys, and import_request, which checks the combination and settles a role per file.
// import_scans then works on a copy of the case, and its report, detections and closures become
// the output. The function here maps a missing choice and `auto` alike to no role, which leaves
// the decision to the import.
std::optional<ScanRole> requested(std::optional<RoleChoice> c) {
  if (!c) return std::nullopt;
  switch (*c) {
    case RoleChoice::Auto: return std::nullopt;
    case RoleChoice::Upper: return ScanRole::Upper;
    case RoleChoice::Lower: return ScanRole::Lower;
    case RoleChoice::Bite: return ScanRole::Bite;
  }
  return std::nullopt;
}

// Reports a failed JSON conversion as a failed command, so a caller only has to pass the error on.
template <class T>
CommandResult<Value> value_of(const T& part) {
  auto v = qv_json::to_value(part);
  if (!v) return std::unexpected(CommandError::failed(v.error().message()));
  return std::move(*v);
}

Schema role_choice() {
  return Schema::choice("Role of an imported scan, or `auto` to let the import decide.",
                        {{"auto", "The import decides: file name, then the geometry, then a free arch\n(provisional)."},
                         {"upper", "Upper (maxillary) arch."},
                         {"lower", "Lower (mandibular) arch."},
                         {"bite", "Bite registration."}});
}

}  // namespace

// Keys are checked by hand before the typed read, because that reader skips the ones it does not
// know. The check covers the top level and the entries of `files`.
qv_json::Result<ImportParams> read_import_params(const Value& v) {
  if (auto e = unknown_key(v, {"path", "files", "role"})) return std::unexpected(*e);
  const Value* files = nullptr;
  if (v.is_object() && v.contains("files")) files = &v.at("files");
  // Parameters may also come as an array in the order path, files, role, which puts `files` at
  // index 1. unknown_key lets the outer array through, but the entries inside `files` are still
  // checked.
  if (v.is_array() && v.size() >= 2) files = &v.at(1);
  if (files && files->is_array())
    for (const auto& f : *files)
      if (auto e = unknown_key(f, {"path", "role"})) return std::unexpected(*e);
  return qv_json::read<ImportParams>(v);
}

// An empty object or array is accepted. Otherwise the error names what was wrong: the first key of
// an object, the length of an array, or the type of another value.
qv_json::Result<DetectArchParams> read_detect_params(const Value& v) {
  if (v.is_object() && v.empty()) return DetectArchParams{};
  if (v.is_array() && v.empty()) return DetectArchParams{};
  if (v.is_object()) return std::unexpected(qv_json::unknown_field(v.begin().key(), {}));
  if (v.is_array()) return std::unexpected(qv_json::invalid_length(v.size(), "fewer elements in array"));
  return std::unexpected(qv_json::invalid_type(v, "struct DetectArchParams"));
}

CommandResult<imp::ImportRequest> import_request(const ImportParams& p) {
  // Equal results mean that both or neither were given, and exactly one is required. The code
  // below relies on this when it reads `files` whenever `path` is missing.
  if (p.path.has_value() == p.files.has_value())
    return std::unexpected(messages::invalid("aligners-import-error-path-or-files"));
  if (p.files && p.files->empty()) return std::unexpected(messages::invalid("aligners-import-error-no-files"));
  if (p.files && p.files->size() > imp::kMaxImportFiles)
    return std::unexpected(messages::invalid(
        "aligners-import-error-too-many",
        {{"count", std::to_string(p.files->size())}, {"max", std::to_string(imp::kMaxImportFiles)}}));
  const std::optional<ScanRole> top = requested(p.role);
  imp::ImportRequest r;
  if (p.path) {
    r.files.push_back({imp::Path(*p.path), top});
  } else {
    // An entry's own role wins, even when it is `auto`. With `role` set to upper, an entry without
    // a role becomes Upper, one with lower becomes Lower, and one with `auto` gets no role instead
    // of falling back to Upper.
    for (const auto& f : *p.files) r.files.push_back({imp::Path(f.path), f.role ? requested(f.role) : top});
  }
  return r;
}

// Gives one text per failed file, in order: reason "unreadable" with detail "bad header" becomes
// "unreadable (bad header)", and without a detail the reason stands alone.
std::vector<std::string> failure_text(std::span<const imp::FailedImport> failed) {
  std::vector<std::string> out;
  for (const auto& f : failed) out.push_back(f.detail ? f.reason + " (" + *f.detail + ")" : f.reason);
  return out;
}

CommandResult<Value> to_value(std::span<const ScanDetection> detections) {
  Value out = Value::array();
  for (const auto& d : detections) {
    auto path = qv_json::to_value(d.path);
    if (!path) return std::unexpected(CommandError::failed(path.error().message()));
    Value o = Value::object();
    o["path"] = std::move(*path);
    o["source_name"] = d.source_name;
    // Adds the detection's members to the same object, so they sit beside `path` and `source_name`
    // and are not nested.
    qva_algo::autoseed::write_members(o, d.detection);
    out.push_back(std::move(o));
  }
  return out;
}

CommandResult<Value> to_value(std::span<const ScanClosure> closures) {
  Value out = Value::array();
  for (const auto& c : closures) {
    auto v = value_of(c);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return out;
}

Value import_params_schema() {
  return qv_module_api::schema::import_schema(
      {.description = "Parameters of `aligners.case.import-scans`, the ones of `case.import`:\n"
                      "exactly one of `path` and `files`.",
       .file = "One file of a batch.",
       .role = "Arch or bite of `path`; the default for the entries of `files` that\n"
               "have no role of their own. `auto` or missing lets the import decide\n"
               "(file name, then the geometry, then a free arch, marked provisional)."},
      role_choice());
}

// Allows no properties, which must stay in step with read_detect_params refusing any key.
Value detect_params_schema() {
  return Schema::object()
      .title("DetectArchParams")
      .description("Parameters of `aligners.case.detect-arch` (none).")
      .additional_properties(false)
      .root();
}

CommandResult<RunOutput> run_import_scans(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  ImportParams p;
  if (!params.is_null()) {
    auto r = read_import_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = std::move(*r);
  }
  auto request = import_request(p);
  if (!request) return std::unexpected(std::move(request.error()));
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());

  // The import changes this copy in place. On an error or a cancellation the copy is dropped and
  // the caller's state is untouched.
  CaseState next = state;
  ScanImport got = import_scans(next, *request, ctx);
  const imp::ImportReport& report = got.report;
  // Must come before the test for an empty import: a cancelled result can have no imported scans
  // and would otherwise be reported as a failure.
  if (report.cancelled) return std::unexpected(CommandError::cancelled());
  // Only an import that brought in nothing is an error. If some files fail and others succeed, the
  // command goes on with the report.
  if (report.imported.empty()) {
    return std::unexpected(CommandError::failed(
        messages::tr("aligners-import-error-nothing", {{"reasons", imp::joined_reasons(report.failed)}})));
  }

  auto out = imp::import_output(state, next, report);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  auto detections = to_value(got.detections);
  if (!detections) return std::unexpected(std::move(detections.error()));
  auto bases = to_value(got.closures);
  if (!bases) return std::unexpected(std::move(bases.error()));
  (*out)["detections"] = std::move(*detections);
  (*out)["bases"] = std::move(*bases);
  return RunOutput{std::move(next), std::move(*out)};
}

// Each row holds the command id, two text keys, the schema function and the run function, matched
// by position.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.case.import-scans", "aligners-menu-case-import-scans", "aligners-cmd-import-scans-doc",
       import_params_schema, run_import_scans},
      {"aligners.case.detect-arch", "aligners-cmd-detect-arch", "aligners-cmd-detect-arch-doc", detect_params_schema,
       run_detect_arch},
  };
}

}  // namespace qva_module::commands::import
