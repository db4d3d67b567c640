// The module's scan import: the case import with a recognition callback,
// then the closing of new open arch scans on a 3 mm base.
#include <algorithm>
#include <cmath>

#include "qv_i18n/i18n.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "../common.hpp"

namespace qva_module::commands::import {

namespace {

using qv_case::RoleSource;
using qva_model::AlignersState;

using qva_module::commands::detail::role_text;

}  // namespace

// Recognises the arch of scans, imports files with that recognition and closes imported arch scans
// on a base. import_scans passes a callback around detect to the general import, then marks roles
// that rest on weak cues as unsure, and last replaces open meshes by closed ones and records their
// bases in the module state. The case is changed in place, and a cancellation during closing puts
// back the copy made at the start. The function here names the cues that place a scan but still
// need a check by the user.
bool is_weak(ArchSource s) {
  return s == ArchSource::WilsonOverPalate || s == ArchSource::PalateDisagreesWithMolars ||
         s == ArchSource::ShapeAndWidths;
}

// Wraps the detector and also refuses results that decide nothing, so a returned detection has a
// confidence above zero. The error is a text that callers put into a warning.
std::expected<ArchDetection, std::string> detect(const qv_mesh::TriMesh& mesh, std::optional<std::string_view> name) {
  std::vector<qva_algo::Vec3> points;
  points.reserve(mesh.vertices.size());
  for (const auto& p : mesh.vertices) points.push_back({double(p[0]), double(p[1]), double(p[2])});
  auto d = qva_algo::autoseed::detect_arch(points, mesh.faces, name);
  if (!d) return std::unexpected(d.error().message());
  // Fails only if both costs are present and neither is finite. One finite cost is enough, and a
  // missing cost skips this test.
  if (d->cost_upper && d->cost_lower && !std::isfinite(*d->cost_upper) && !std::isfinite(*d->cost_lower))
    return std::unexpected(std::string("the tooth widths could not be compared for either arch"));
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  if (!(d->confidence > 0.0)) return std::unexpected(std::string("no cue: the upper and lower arch hypotheses are equal"));
  return *d;
}

// Refuses only Provisional. A DetectedUnsure role passes, although the user was warned to check
// it.
CommandResult<void> require_settled(const qv_case::Scan& scan) {
  if (scan.role_source != RoleSource::Provisional) return {};
  return std::unexpected(messages::invalid("aligners-arch-error-provisional",
                                           {{"name", scan.source_name}, {"role", role_text(scan.role)}}));
}

imp::ImportWarning warning(imp::WarningCode code, std::string_view key, const Args& args) {
  loader();
  return imp::ImportWarning::make(code, std::string(key), args);
}

// Underscores become hyphens for the lookup only: "tooth_seeds" is looked up as
// "aligners-cleared-tooth-seeds", and without such a text the list shows "tooth_seeds" itself.
std::string cleared_list(std::span<const std::string> ids) {
  loader();
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string key = "aligners-cleared-" + ids[i];
    std::replace(key.begin(), key.end(), '_', '-');
    out += (i ? ", " : "") + (qv_i18n::has(key) ? qv_i18n::tr(key) : ids[i]);
  }
  return out;
}

ScanImport import_scans(CaseState& state, const imp::ImportRequest& request, const qv_jobs::JobCtx& ctx,
                        const BeforeClose& before_close) {
  loader();
  // Copied before the import, so that cancelling during the closing also undoes the imported
  // scans.
  const CaseState restore = state;
  std::vector<ScanDetection> detections;
  std::vector<imp::ImportWarning> recognition_warnings;
  const imp::RoleClassifier classify = [&](const imp::PreparedScan& p) -> std::optional<imp::Detection> {
    // Meshes too small to be dental get no detection and no warning; the import then decides
    // without one.
    if (!p.mesh || p.mesh->faces.size() < kMinDentalFaces) return std::nullopt;
    auto d = detect(*p.mesh, std::string_view(p.name));
    if (!d) {
      recognition_warnings.push_back(warning(imp::WarningCode::Provisional, "aligners-arch-warn-not-recognised",
                                             {{"name", p.name}, {"detail", d.error()}}));
      return std::nullopt;
    }
    detections.push_back({p.path, p.name, *d});
    return imp::Detection{d->arch == qva_algo::anatomy::Arch::Upper ? ScanRole::Upper : ScanRole::Lower,
                          float(d->confidence)};
  };

  ScanImport out;
  out.report = imp::import_files(state, request, classify, ctx);
  if (out.report.cancelled) return out;
  // Added only now because the report is assigned when import_files returns, while the callback
  // collects these during that call.
  for (auto& w : recognition_warnings) out.report.warnings.push_back(std::move(w));

  // The callback passes on only role and confidence, so weak cues are handled afterwards. Roles
  // that did not come from detection are left alone. The report entry and the scan must both
  // change. If a path was imported twice, the first entry is already DetectedUnsure when the
  // second detection is matched, so that one takes the next entry.
  for (const auto& d : detections) {
    if (!is_weak(d.detection.source)) continue;
    for (auto& e : out.report.imported) {
      if (e.path.compare(d.path) != 0 || e.role_source != RoleSource::Detected) continue;
      e.role_source = RoleSource::DetectedUnsure;
      for (auto& s : state.case_.scans)
        if (s.id == e.scan_id) s.role_source = RoleSource::DetectedUnsure;
      out.report.warnings.push_back(warning(imp::WarningCode::Provisional, "aligners-arch-warn-to-be-checked",
                                            {{"name", e.source_name}, {"role", role_text(e.role)}}));
      break;
    }
  }
  out.detections = std::move(detections);

  AlignersState s;
  if (const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId)) {
    const auto* a = m->downcast_ref<AlignersState>();
    if (!a) return out;  // data of another kind: nothing is closed
    s = *a;
  }

  std::vector<imp::ImportWarning> closing_warnings;
  qva_module::manual::common::Dropped old_meshes;
  for (size_t i = 0; i < out.report.imported.size(); ++i) {
    auto& e = out.report.imported[i];
    if (e.role == ScanRole::Bite || e.faces < kMinDentalFaces) continue;
    // Runs before the cancellation test, so a cancellation made by the callback takes effect
    // before this scan is closed.
    if (before_close) before_close(i);
    if (ctx.is_cancelled()) {
      state = restore;
      // A fresh result, so that no imported scans are reported for a case that has just been put
      // back.
      ScanImport cancelled;
      cancelled.report.cancelled = true;
      return cancelled;
    }
    ctx.set_progress(1.0f, "aligners-import-closing");
    const qv_case::MeshPtr mesh = state.blobs.get(e.mesh);
    if (!mesh) continue;
    ScanClosure c;
    c.scan_id = e.scan_id.to_string();
    c.role = e.role;
    auto topology_of_stored = [&] {
      const auto t = qv_mesh::solid_topology(*mesh);
      c.open_edges = t.boundary_edges;
      c.nonmanifold_edges = t.non_manifold_edges;
    };
    const auto dir = qva_algo::scan_base::occlusal_direction(*mesh);
    // A missing direction is wrapped in the result type of make_base, so both failures reach the
    // same branch below. The decltype operand is not evaluated, so `*dir` is not read there.
    auto based = dir ? qva_algo::scan_base::make_base(*mesh, *dir, kImportBaseMm)
                     : decltype(qva_algo::scan_base::make_base(*mesh, *dir, kImportBaseMm))(std::unexpect, dir.error());
    // There are three results: an error leaves the scan open, an empty value means it was closed
    // already, and a value holds the new mesh. The first two keep the stored mesh, so its own
    // topology is measured.
    if (!based) {
      c.not_closed = based.error().message();
      topology_of_stored();
    } else if (!based->has_value()) {
      c.already_closed = true;
      topology_of_stored();
    } else {
      qva_algo::scan_base::Based& b = **based;
      qva_model::ScanBase record = b.record;
      record.closed_by = qva_model::ClosedBy::Import;
      // Both counts are read before the mesh is moved into the blob store.
      const uint64_t closed_vertices = b.mesh.vertices.size();
      const uint64_t closed_faces = b.mesh.faces.size();
      const qv_case::BlobRef ref = state.blobs.insert(std::move(b.mesh));
      for (auto& sc : state.case_.scans)
        if (sc.id == e.scan_id) sc.mesh = ref;
      // Keyed by the new mesh, since later lookups use the scan's current mesh reference. The old
      // reference is saved before e.mesh is overwritten.
      s.scan_bases[ref] = record;
      old_meshes.push_back(e.mesh);
      e.mesh = ref;
      e.vertices = closed_vertices;
      e.faces = closed_faces;
      c.closed_edges = b.open_edges;
      c.removed_faces = b.dropped_faces;
      c.vertices_added = b.sources.size();
      // With 120000 faces after closing and 110000 in the record, 10000 were added.
      c.faces_added = closed_faces - record.faces;
      c.open_edges = b.open_after;
      c.nonmanifold_edges = b.nonmanifold_after;
    }
    c.watertight = c.open_edges == 0 && c.nonmanifold_edges == 0;
    if (!c.watertight)
      closing_warnings.push_back(warning(imp::WarningCode::NotClosed, "aligners-import-warn-not-closed",
                                         {{"name", e.source_name},
                                          {"open", std::to_string(c.open_edges)},
                                          {"nonmanifold", std::to_string(c.nonmanifold_edges)}}));
    out.closures.push_back(std::move(c));
  }
  for (auto& w : closing_warnings) out.report.warnings.push_back(std::move(w));
  // Without a newly closed scan the module state is not written, so a case that had none does not
  // gain an empty one.
  if (!old_meshes.empty()) {
    std::vector<qv_case::BlobRef> meshes;
    for (const auto& sc : state.case_.scans) meshes.push_back(sc.mesh);
    // The scans already point to the new meshes, so records of replaced ones can be pruned.
    // finish_blobs comes last, after the scans and the module state have been updated.
    qva_model::prune_scan_bases(s.scan_bases, meshes);
    state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
    qva_module::manual::common::finish_blobs(state, old_meshes);
  }
  ctx.set_progress(1.0f, std::nullopt);
  return out;
}

}  // namespace qva_module::commands::import
