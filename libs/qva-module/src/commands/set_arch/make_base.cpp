// `aligners.case.make-base`: closes an open arch scan on a flat base. The
// closed mesh keeps the scan's points first, so the tooth labels carry
// over and nothing computed from the scan is cleared.
#include <algorithm>
#include <cmath>

#include "qv_base/numtext.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/set_arch.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"

namespace qva_module::commands::set_arch {

namespace {

using qv_case::BlobRef;
using qv_json::Value;
using qva_algo::frame::FrameError;
using qva_algo::scan_base::BaseError;
using qva_algo::scan_base::BaseErrorKind;
using qva_model::AlignersState;
namespace common = qva_module::manual::common;

using qva_module::manual::common::role_of;
std::string english(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

CommandError arch_failed(Arch a, const BaseError& e) { return CommandError::failed(english(a) + " arch: " + e.message()); }
// A height refused inside make_base gets the same message as the range check at the start of the
// command; other errors are prefixed with the arch.
CommandError base_failed(Arch a, const BaseError& e) {
  return e.kind == BaseErrorKind::Height ? height_error(e.height) : arch_failed(a, e);
}

}  // namespace

CommandError height_error(double height) {
  return messages::invalid("aligners-err-base-height", {{"value", qv_base::num_plain(height)}});
}

// Finds which way the teeth point, closes the open part of the scan on the side away from them,
// then swaps the new mesh into the scan and carries the labels along. The input case is returned
// unchanged when there is nothing to close.
CommandResult<RunOutput> run_make_base(const CaseState& state, double height_mm, std::optional<Arch> arch_in,
                                       const qv_jobs::JobCtx& ctx) {
  loader();
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Written as a negated range so that NaN is refused too: comparisons with NaN are false, which
  // makes the whole condition true.
  if (!(height_mm >= qva_algo::scan_base::kMinHeight && height_mm <= qva_algo::scan_base::kMaxHeight))
    return std::unexpected(height_error(height_mm));
  auto picked = common::pick_arch(state, arch_in, std::nullopt);
  if (!picked) return std::unexpected(std::move(picked.error()));
  const Arch arch = *picked;
  const ScanRole role = role_of(arch);
  const qv_case::Scan* scan = state.case_.scan(role);
  if (!scan) return std::unexpected(messages::no_scan(arch));
  auto data = common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  auto stored = state.blobs.require(scan->mesh);
  if (!stored) return std::unexpected(CommandError::from(std::move(stored.error())));
  // A base record for the present mesh means an earlier base is being replaced. It has to be
  // looked up now, since the records change further down.
  const bool rebuilt = qva_model::scan_base(s.scan_bases, scan->mesh).has_value();
  // Working from the open part lets a scan that already has a base get a new one in its place, not
  // a second one under the first.
  auto open = open_scan::open_part(s, scan->mesh, *stored);
  if (!open) return std::unexpected(std::move(open.error()));
  const qv_mesh::TriMesh& part = **open;

  std::vector<qva_algo::Vec3> points;
  points.reserve(part.vertices.size());
  for (const auto& p : part.vertices) points.push_back({double(p[0]), double(p[1]), double(p[2])});
  const bool flipped = s.occlusal_flipped.contains(role);
  qva_algo::Vec3 direction{};
  std::string frame = "tooth_marks";
  // The flip flag is an input here, so the direction from this branch needs no further turning.
  auto f = qva_algo::frame::run_from_seeds({points, s.seeds, arch, flipped});
  if (f) {
    direction = f->arch_frame.n;
  } else if (f.error() == FrameError::TooFewSeeds || f.error() == FrameError::OneSide) {
    // Too few seeds, or seeds on one side, still allow a direction estimated from the mesh alone;
    // any other frame error ends the command.
    auto d = qva_algo::scan_base::occlusal_direction(part);
    if (!d) return std::unexpected(arch_failed(arch, d.error()));
    direction = *d;
    // The estimate takes no account of the flip, so it is applied by hand: (0, 0, 1) becomes (0,
    // 0, -1).
    if (flipped) direction = {-direction[0], -direction[1], -direction[2]};
    // Reported to the caller and compared again below to choose `closed_by`, so the two spellings
    // must agree.
    frame = "scan";
  } else {
    return std::unexpected(messages::frame_error(arch, f.error()));
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Three outcomes: an error, an empty value when the part needs no closing, or the based mesh.
  auto based = qva_algo::scan_base::make_base(part, direction, height_mm);
  if (!based) return std::unexpected(base_failed(arch, based.error()));

  Value out = Value::object();
  out["arch"] = english(arch);
  out["frame"] = frame;
  out["height_mm"] = height_mm;
  out["scan_id"] = scan->id.to_string();
  if (!based->has_value()) {
    // The edges are counted on the stored mesh, so `watertight` can be false next to
    // `already_closed` if non-manifold edges remain.
    const auto t = qv_mesh::solid_topology(**stored);
    out["already_closed"] = true;
    out["rebuilt"] = false;
    out["closed_edges"] = 0;
    out["removed_faces"] = 0;
    out["vertices_added"] = 0;
    out["faces_added"] = 0;
    out["labels_extended"] = false;
    out["open_edges"] = t.boundary_edges;
    out["nonmanifold_edges"] = t.non_manifold_edges;
    out["watertight"] = t.boundary_edges == 0 && t.non_manifold_edges == 0;
    return RunOutput{state, std::move(out)};
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  qva_algo::scan_base::Based& b = **based;
  CaseState next = state;
  // Collects the blobs this command replaces: the old scan mesh, and later the old label mesh.
  common::Dropped replaced{scan->mesh};
  bool labels_extended = false;
  if (auto it = s.labels.find(role); it != s.labels.end()) {
    auto lm = next.blobs.require(it->second);
    if (!lm) return std::unexpected(CommandError::from(std::move(lm.error())));
    if (!(*lm)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
    const auto& old = *(*lm)->vertex_labels;
    // Labels are matched to vertices by index, so the counts have to agree before any are carried
    // over.
    if (old.size() != (*stored)->vertices.size())
      return std::unexpected(messages::labels_mismatch(arch, old.size(), (*stored)->vertices.size()));
    // Drops the labels of an earlier base and pads the new one with 0. With 1200 stored vertices,
    // 1000 of them in the open part, and 1300 in the new mesh, 1000 labels are kept and 300 zeros
    // added. The new mesh must keep the open part's vertices first.
    std::vector<uint16_t> fresh(old.begin(), old.begin() + std::ptrdiff_t(std::min(old.size(), part.vertices.size())));
    fresh.resize(b.mesh.vertices.size(), 0);
    // Copied while `b.mesh` is still whole; it is moved into the blob store further down.
    qv_mesh::TriMesh labelled = b.mesh;
    labelled.vertex_labels = std::move(fresh);
    labelled.face_labels.reset();
    // Saved before `it->second` is overwritten, because both the comparison and the replaced list
    // need the old reference.
    const BlobRef old_ref = it->second;
    const BlobRef ref = next.blobs.insert(std::move(labelled));
    it->second = ref;
    // Teeth built from exactly these labels follow them to the new blob and stay up to date. A
    // basis that names other labels is left alone.
    if (auto tb = s.teeth_basis.find(role); tb != s.teeth_basis.end() && tb->second.labels == old_ref)
      tb->second.labels = ref;
    replaced.push_back(old_ref);
    labels_extended = true;
  }
  qva_model::ScanBase record = b.record;
  record.closed_by = frame == "scan" ? qva_model::ClosedBy::Hand : qva_model::ClosedBy::ToothMarks;
  // Read before the mesh is moved away two lines down.
  const uint64_t faces = b.mesh.faces.size();
  const uint64_t added = b.sources.size();
  const BlobRef ref = next.blobs.insert(std::move(b.mesh));
  for (auto& sc : next.case_.scans)
    if (sc.id == scan->id) sc.mesh = ref;
  // Records are keyed by mesh reference, so the new base is filed under the new blob.
  s.scan_bases[ref] = record;
  std::vector<BlobRef> meshes;
  for (const auto& sc : next.case_.scans) meshes.push_back(sc.mesh);
  // Runs after the scan points at its new mesh, so the list it is given includes the record just
  // added and no longer the old mesh.
  qva_model::prune_scan_bases(s.scan_bases, meshes);
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  // Called once `next` holds its final references, since it decides about blobs the case has let
  // go.
  common::finish_blobs(next, replaced);

  out["already_closed"] = false;
  out["rebuilt"] = rebuilt;
  out["closed_edges"] = b.open_edges;
  out["removed_faces"] = b.dropped_faces;
  out["vertices_added"] = added;
  // Faces of the closed mesh less those in the record: 12000 with 10000 recorded gives 2000 added.
  out["faces_added"] = faces - record.faces;
  out["labels_extended"] = labels_extended;
  out["open_edges"] = b.open_after;
  out["nonmanifold_edges"] = b.nonmanifold_after;
  out["watertight"] = b.open_after == 0 && b.nonmanifold_after == 0;
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::set_arch
