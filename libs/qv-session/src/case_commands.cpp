// The case commands: import, role change and removal of scans. Each works on
// a copy of the case state and returns it with its report; the state it is
// given is never touched, so a failure leaves the caller's case as it was.
#include <algorithm>
#include <set>

#include "qv_base/text.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_session/builtins.hpp"

namespace qv_session::builtins {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_json::Value;
namespace imp = qv_case::import;

namespace {

// `auto` and a missing role both become an empty optional, which the import reads as "decide
// yourself". The return after the switch covers a value outside the enumerators.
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

// Each parameter value has a role of its own, so no optional is needed here. The final return is
// reached just for a value outside the enumerators.
ScanRole to_role(RoleParam p) {
  switch (p) {
    case RoleParam::Upper: return ScanRole::Upper;
    case RoleParam::Lower: return ScanRole::Lower;
    case RoleParam::Bite: return ScanRole::Bite;
  }
  return ScanRole::Upper;
}

std::string role_name(ScanRole r) { return std::string(qv_case::to_text(r)); }

// Translates the key with its arguments and wraps the text as an invalid-input error. The text
// domain must be registered by then, which is why the run functions call loader() first.
CommandError invalid_msg(std::string_view key, std::initializer_list<qv_i18n::Arg> args) {
  return CommandError::invalid(qv_i18n::tr_args(key, args));
}

// An empty list gives an empty JSON array, not null, so readers of the report can always iterate.
Value string_list(const std::vector<std::string>& v) {
  Value out = Value::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// A file's own role wins over the default, and an explicit `auto` counts as its own role. With
// default upper, a file without a role gets upper, while a file with `auto` gets an empty role and
// is left to the import.
std::vector<imp::ImportFile> import_request(std::span<const ImportFileParam> files,
                                            std::optional<ScanRole> default_role) {
  std::vector<imp::ImportFile> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back({imp::Path(f.path), f.role ? requested(f.role) : default_role});
  return out;
}

// Registers the texts itself, so it also works when called outside run_import.
std::string failure_text(std::span<const imp::FailedImport> failed) {
  loader();
  return qv_i18n::tr_args("session-import-nothing", {{"reasons", imp::joined_reasons(failed)}});
}

// Checks the parameters, imports into a copy of the state, then builds the report by comparing the
// state before and after. Cheap checks come first, so bad input is refused before the state is
// copied or a file is read.
CommandResult<RunOutput> run_import(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  auto p = parse_params<ImportParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  // Equal flags mean both were given or neither was; either way the request is ambiguous or empty.
  if (p->path.has_value() == p->files.has_value())
    return std::unexpected(CommandError::invalid(qv_i18n::tr("session-import-error-path-or-files")));
  if (p->files && p->files->empty())
    return std::unexpected(CommandError::invalid(qv_i18n::tr("session-import-error-no-files")));
  if (p->files && p->files->size() > imp::kMaxImportFiles)
    return std::unexpected(invalid_msg("session-import-error-too-many", {{"count", std::to_string(p->files->size())},
                                                                         {"max", std::to_string(imp::kMaxImportFiles)}}));

  // Applies to the single path, or to those entries of `files` that name no role.
  const std::optional<ScanRole> default_role = requested(p->role);
  imp::ImportRequest request;
  if (p->path)
    request.files.push_back({imp::Path(*p->path), default_role});
  else
    request.files = import_request(*p->files, default_role);

  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());

  // import_files changes this copy in place. The original must stay as it was, since import_output
  // below needs both.
  CaseState next = state;
  const imp::ImportReport report = imp::import_files(next, request, imp::RoleClassifier{}, ctx);
  // Tested before the empty check, because a cancelled run may have imported nothing and would
  // otherwise report as a failure. Scans already added to the copy are dropped with it.
  if (report.cancelled) return std::unexpected(CommandError::cancelled());
  // Fails just when no file came through. With three files of which one imports and two fail, the
  // command succeeds and the report is passed on to import_output.
  if (report.imported.empty()) return std::unexpected(CommandError::failed(failure_text(report.failed)));

  // Must run before `next` is moved into the result.
  auto out = imp::import_output(state, next, report);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  return RunOutput{std::move(next), std::move(*out)};
}

// Finds the scan to change, then the scan it may have to swap with, and applies both changes to a
// copy. Upper and lower hold one scan each, so a taken place leads to a swap; bite holds up to
// two, so a full one is an error.
CommandResult<RunOutput> run_set_role(const CaseState& state, const Value& params, const qv_jobs::JobCtx&) {
  loader();
  auto p = parse_params<SetRoleParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  const ScanRole from = to_role(p->from);
  const ScanRole to = to_role(p->to);
  const std::string from_name = role_name(from);
  const auto candidates = state.case_.scans_of(from);

  // Points into the given state, not into the copy made later.
  const qv_case::Scan* target = nullptr;
  if (p->scan_id) {
    const std::string& text = *p->scan_id;
    const auto id = qv_json::Uuid::parse(qv_base::trim_ascii(text));
    if (!id) return std::unexpected(invalid_msg("session-set-role-error-bad-id", {{"id", text}}));
    // Searches just the scans that hold `from`, so the id of an existing scan with another role is
    // refused as well.
    for (const auto* c : candidates)
      if (c->id == *id) target = c;
    if (!target)
      return std::unexpected(invalid_msg("session-set-role-error-wrong-scan", {{"id", text}, {"role", from_name}}));
  } else if (candidates.size() == 1) {
    target = candidates[0];
  } else if (candidates.empty()) {
    return std::unexpected(invalid_msg("session-set-role-error-no-scan", {{"role", from_name}}));
  } else {
    // Several scans share the role, and picking one silently could change the wrong scan.
    return std::unexpected(invalid_msg("session-set-role-error-needs-scan-id", {{"role", from_name}}));
  }

  // Stays null when the roles are equal or the target place is free. Example: moving a bite scan
  // to upper while upper is taken makes the old upper scan a bite, so the number of bite scans
  // does not grow.
  const qv_case::Scan* partner = nullptr;
  if (to != from) {
    if (to == ScanRole::Bite) {
      // The target is not among these scans, as its role differs from `to`, so two present would
      // become three.
      if (state.case_.scans_of(ScanRole::Bite).size() >= 2)
        return std::unexpected(invalid_msg("session-set-role-error-bite-full", {{"max", "2"}}));
    } else {
      partner = state.case_.scan(to);
    }
  }
  // Ids carry the choice over to the copy, where the pointers into the old state are of no use.
  const qv_json::Uuid target_id = target->id;
  const std::string target_name = target->source_name;
  const std::optional<qv_json::Uuid> partner_id = partner ? std::optional(partner->id) : std::nullopt;
  const std::string partner_name = partner ? partner->source_name : std::string();

  CaseState next = state;
  // Has to be taken before the roles change; roles_changed gets it as the earlier set.
  const qv_case::BlobSet before = next.referenced_blobs();
  // Both changes happen in one pass and match by id. Matching by role would confuse the two scans
  // once the first had changed. With `from` equal to `to`, the role stays but its source still
  // becomes explicit, which confirms a provisional role.
  for (auto& s : next.case_.scans) {
    if (s.id == target_id) {
      s.role = to;
      s.role_source = qv_case::RoleSource::Explicit;
    } else if (partner_id && s.id == *partner_id) {
      s.role = from;
      s.role_source = qv_case::RoleSource::Explicit;
    }
  }
  // Restores the order by role after the change. The sort is stable, so two bite scans keep their
  // order relative to each other.
  std::stable_sort(next.case_.scans.begin(), next.case_.scans.end(),
                   [](const qv_case::Scan& a, const qv_case::Scan& b) { return a.role < b.role; });

  std::vector<std::string> cleared;
  bool frame_reset = false;
  // A call that leaves the role as it is skips this step, so it reports no frame reset and no
  // cleared modules.
  if (to != from) {
    auto r = imp::roles_changed(next, imp::RoleSet{from, to}, before);
    if (!r) return std::unexpected(CommandError::invalid(r.error().message()));
    cleared = std::move(*r);
    frame_reset = true;
  }

  Value out = Value::object();
  out["scan_id"] = target_id.to_string();
  out["source_name"] = target_name;
  out["from"] = from_name;
  out["to"] = role_name(to);
  out["role_source"] = "explicit";
  // The partner moves the opposite way, so its `from` is the target's `to` and the reverse. Null
  // says that no scan had to give way.
  out["swapped"] = partner_id ? Value{{"scan_id", partner_id->to_string()},
                                      {"source_name", partner_name},
                                      {"from", role_name(to)},
                                      {"to", from_name}}
                              : Value(nullptr);
  out["world_frame_reset"] = frame_reset;
  out["module_cleared"] = string_list(cleared);
  return RunOutput{std::move(next), std::move(out)};
}

// Removes from a copy, so a failed removal leaves the caller's state alone. The id is trimmed
// before parsing, while error messages quote the text as it was given.
CommandResult<RunOutput> run_remove_scan(const CaseState& state, const Value& params, const qv_jobs::JobCtx&) {
  loader();
  auto p = parse_params<RemoveScanParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  const std::string& text = p->scan_id;
  const auto id = qv_json::Uuid::parse(qv_base::trim_ascii(text));
  if (!id) return std::unexpected(invalid_msg("session-remove-scan-error-bad-id", {{"id", text}}));

  CaseState next = state;
  // Two levels of result: the outer one carries an error, the inner optional is empty when no scan
  // has this id. Both must be checked before the value is read.
  auto r = imp::remove_scan(next, *id);
  if (!r) return std::unexpected(CommandError::invalid(r.error().message()));
  if (!r->has_value()) return std::unexpected(invalid_msg("session-remove-scan-error-no-scan", {{"id", text}}));
  // Refers into `r`, which lives until the return. The removed scan is read from here because
  // `next` no longer holds it.
  const imp::Removed& removed = **r;

  Value out = Value::object();
  out["scan_id"] = removed.scan.id.to_string();
  out["source_name"] = removed.scan.source_name;
  out["role"] = role_name(removed.scan.role);
  out["world_frame_reset"] = removed.world_frame_reset;
  out["module_cleared"] = string_list(removed.module_cleared);
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qv_session::builtins
