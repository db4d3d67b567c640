// `aligners.case.detect-arch`: the arch step of the pipeline. Recognises
// the provisional arch scans again and puts them on their arches.
#include <algorithm>
#include <set>

#include "qva_model/state.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "../common.hpp"

namespace qva_module::commands::import {

namespace {

using qv_case::RoleSource;
using qv_case::Scan;
using qv_json::Value;
using qva_model::AlignersState;

// Runs arch recognition again on the arch scans whose role source is still Provisional and gives
// them roles. Arch scans are first checked for enough faces; then the roles of settled scans are
// reserved, the provisional scans are detected, and the results are ranked by confidence and
// turned into Decision values, with unrecognised scans placed last. The decisions are applied to a
// copy of the case, which is returned with a report, so the caller's state stays as it was.
// Outcome is what the report says about a scan; one without a decision is Unchanged.
enum class Outcome : uint8_t { Unchanged, Resolved, Conflict, NotRecognised };

std::string_view outcome_text(Outcome o) {
  switch (o) {
    case Outcome::Unchanged: return "unchanged";
    case Outcome::Resolved: return "resolved";
    case Outcome::Conflict: return "conflict";
    case Outcome::NotRecognised: return "not_recognised";
  }
  return "unchanged";
}

// The plan for one provisional scan, kept apart from the case until the scans have been judged
// against each other. `role` is the role the scan will get, which after a conflict can differ from
// the detected arch.
struct Decision {
  qv_json::Uuid scan;
  std::optional<ArchDetection> detection;
  ScanRole role = ScanRole::Upper;
  Outcome outcome = Outcome::Unchanged;
  RoleSource source = RoleSource::Provisional;
};

using qva_module::commands::detail::role_text;
ScanRole role_of(qva_algo::anatomy::Arch a) {
  return a == qva_algo::anatomy::Arch::Upper ? ScanRole::Upper : ScanRole::Lower;
}
bool is_arch(const Scan& s) { return s.role != ScanRole::Bite; }

// A case without module data counts as an empty state, so detection also works before the module
// has stored anything. Data of another type under the module's id is an error here, while
// import_scans then only skips the closing.
CommandResult<AlignersState> aligners_data(const CaseState& state) {
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  if (!m) return AlignersState{};
  const auto* s = m->downcast_ref<AlignersState>();
  if (!s) return std::unexpected(messages::no_data());
  return *s;
}

}  // namespace

CommandResult<RunOutput> run_detect_arch(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  if (!params.is_null()) {
    auto r = read_detect_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto& scans = state.case_.scans;
  if (std::none_of(scans.begin(), scans.end(), is_arch))
    return std::unexpected(messages::invalid("aligners-arch-error-no-scan"));
  auto data = aligners_data(state);
  if (!data) return std::unexpected(std::move(data.error()));
  const AlignersState& s = *data;

  // Settled arch scans are checked too, so one scan that is too small stops the command before any
  // detection runs. Where a base record exists its face count is used, because the stored mesh
  // also contains the faces of the base.
  for (const Scan& sc : scans) {
    if (!is_arch(sc)) continue;
    auto mesh = state.blobs.require(sc.mesh);
    if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
    const auto record = qva_model::scan_base(s.scan_bases, sc.mesh);
    const uint64_t faces = record ? record->faces : (*mesh)->faces.size();
    if (faces < kMinDentalFaces)
      return std::unexpected(messages::invalid("aligners-arch-error-not-dental",
                                               {{"name", sc.source_name}, {"faces", std::to_string(faces)}}));
  }

  // Arches held by settled scans are reserved up front, so a provisional scan can't claim them
  // however high its confidence.
  std::set<ScanRole> taken;
  for (const Scan& sc : scans)
    if (is_arch(sc) && sc.role_source != RoleSource::Provisional) taken.insert(sc.role);

  std::vector<std::pair<const Scan*, ArchDetection>> detections;
  std::vector<const Scan*> unrecognised;
  std::vector<imp::ImportWarning> warnings;
  for (const Scan& sc : scans) {
    if (!is_arch(sc) || sc.role_source != RoleSource::Provisional) continue;
    auto mesh = state.blobs.require(sc.mesh);
    if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
    // Detection gets the open part of the scan, as the stored mesh may carry an added base. A
    // failure here ends the command, while a failed recognition below only gives a warning.
    auto open = open_scan::open_part(s, sc.mesh, *mesh);
    if (!open) return std::unexpected(std::move(open.error()));
    auto d = detect(**open, std::string_view(sc.source_name));
    if (d) {
      detections.emplace_back(&sc, *d);
    } else {
      warnings.push_back(warning(imp::WarningCode::Provisional, "aligners-arch-warn-not-recognised",
                                 {{"name", sc.source_name}, {"detail", d.error()}}));
      unrecognised.push_back(&sc);
    }
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  }

  // Highest confidence first, because the loop below hands out arches in this order. With two
  // scans detected as Upper at 0.9 and 0.6 and both arches free, the first takes Upper and the
  // second becomes a conflict and goes to Lower. Equal confidences keep their case order.
  std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second.confidence, b.second.confidence) > 0;
  });

  std::vector<Decision> decisions;
  for (const auto& [sc, d] : detections) {
    const ScanRole a = role_of(d.arch);
    Decision dec{sc->id, d, a, Outcome::Resolved, RoleSource::Detected};
    if (!taken.contains(a)) {
      // A weak cue still places the scan, but as DetectedUnsure. That is no longer Provisional, so
      // a later run leaves the scan alone and treats its arch as taken.
      if (is_weak(d.source)) {
        dec.source = RoleSource::DetectedUnsure;
        warnings.push_back(warning(imp::WarningCode::Provisional, "aligners-arch-warn-to-be-checked",
                                   {{"name", sc->source_name}, {"role", role_text(a)}}));
      }
    } else {
      dec.outcome = Outcome::Conflict;
      // The source stays Provisional, so the next run judges this scan again. If both arches are
      // taken the scan keeps its present role, and two scans may then share one arch.
      dec.source = RoleSource::Provisional;
      const ScanRole other = qv_case::other_arch(a);
      dec.role = taken.contains(other) ? sc->role : other;
      warnings.push_back(warning(imp::WarningCode::ArchConflict, "case-import-warn-arch-conflict",
                                 {{"name", sc->source_name}, {"role", role_text(dec.role)}}));
    }
    taken.insert(dec.role);
    decisions.push_back(std::move(dec));
  }
  // These come after the detected scans so that they can't block an arch that has a detection. A
  // scan now on Upper moves to Lower only when Upper is taken and Lower is free.
  for (const Scan* sc : unrecognised) {
    ScanRole role = sc->role;
    if (taken.contains(role)) {
      const ScanRole other = qv_case::other_arch(role);
      if (!taken.contains(other)) role = other;
    }
    taken.insert(role);
    decisions.push_back({sc->id, std::nullopt, role, Outcome::NotRecognised, RoleSource::Provisional});
  }

  CaseState next = state;
  // Collected before any role changes, because roles_changed is given the blobs the case referred
  // to at the start.
  const qv_case::BlobSet before = next.referenced_blobs();
  std::set<ScanRole> changed;
  std::vector<imp::ScanMove> moved;
  for (const auto& dec : decisions) {
    for (auto& sc : next.case_.scans) {
      if (sc.id != dec.scan) continue;
      // Both the role left and the role entered count as changed. This reads the old sc.role, so
      // it must run before the assignment below. A resolved scan may keep its arch, and then only
      // its source changes.
      if (dec.role != sc.role) {
        changed.insert(sc.role);
        changed.insert(dec.role);
        moved.push_back({sc.id, sc.role, dec.role});
      }
      sc.role = dec.role;
      sc.role_source = dec.source;
    }
  }
  std::stable_sort(next.case_.scans.begin(), next.case_.scans.end(),
                   [](const Scan& a, const Scan& b) { return a.role < b.role; });
  std::vector<std::string> cleared;
  if (!changed.empty()) {
    auto r = imp::roles_changed(next, imp::RoleSet(changed.begin(), changed.end()), before);
    if (!r) return std::unexpected(CommandError::invalid(r.error().message()));
    cleared = std::move(*r);
  }

  // Rows are built from the input state, so they keep the original scan order and `from` shows the
  // old role, although the copy has been sorted again.
  Value rows = Value::array();
  for (const Scan& sc : scans) {
    Value row = Value::object();
    row["scan_id"] = sc.id.to_string();
    row["source_name"] = sc.source_name;
    row["from"] = role_text(sc.role);
    const Decision* dec = nullptr;
    for (const auto& d : decisions)
      if (d.scan == sc.id) dec = &d;
    row["outcome"] = std::string(outcome_text(dec ? dec->outcome : Outcome::Unchanged));
    row["to"] = role_text(dec ? dec->role : sc.role);
    row["role_source"] = std::string(qv_case::to_text(dec ? dec->source : sc.role_source));
    row["detection"] = dec ? qva_algo::autoseed::to_json(dec->detection) : Value(nullptr);
    rows.push_back(std::move(row));
  }
  auto moved_v = qv_json::to_value(moved);
  auto warnings_v = qv_json::to_value(warnings);
  if (!moved_v) return std::unexpected(CommandError::failed(moved_v.error().message()));
  if (!warnings_v) return std::unexpected(CommandError::failed(warnings_v.error().message()));
  Value out = Value::object();
  out["scans"] = std::move(rows);
  out["moved"] = std::move(*moved_v);
  out["warnings"] = std::move(*warnings_v);
  out["world_frame_reset"] = !changed.empty();
  Value cl = Value::array();
  for (auto& c : cleared) cl.push_back(c);
  out["module_cleared"] = std::move(cl);
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::import
