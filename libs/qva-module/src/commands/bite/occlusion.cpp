/*
 * Places the upper arch on the lower one without a bite scan, maps the contacts between them, and
 * supplies the steps the other bite commands share. A command first asks one_arch whether it
 * applies, then takes a copy of the aligners state and builds one model per arch from scan, labels
 * and seeds. A computed move goes through move_arch, which carries everything tied to that arch
 * along and drops meshes that are no longer used. Blobs are never edited in place: a moved mesh is
 * inserted as a new blob and the references are switched to it. The contact map only reads, and
 * returns the case as it was.
 */
#include "qva_module/commands/bite/occlusion.hpp"

#include <cmath>
#include <string>

#include "../planning/strict.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::occlusion {

namespace {

namespace occ = qva_algo::occlusion;
using qv_json::Value;
using qv_module_api::schema::Schema;

ScanRole role_of(Arch arch) { return arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }

// True when the tooth belongs to the given arch: FDI 11 is an upper tooth, 36 a lower one.
bool tooth_in(qv_case::Fdi t, Arch arch) { return t.is_upper() == (arch == Arch::Upper); }

qv_case::Vec3 moved_point(const Mat4& m, const qv_case::Vec3& p) { return occ::apply_point(m, p); }

// JSON has no NaN or infinity, so such a number is written as null.
Value finite_or_null(double x) { return std::isfinite(x) ? Value(x) : Value(); }

Value contact_map_schema() {
  return Schema::object()
      .title("ContactMapParams")
      .description("Parameters of the contact map (none yet).")
      .additional_properties(false)
      .root();
}

CommandResult<RunOutput> run_virtual_bite_spec(const CaseState& state, const Value& params,
                                               const qv_jobs::JobCtx& ctx) {
  return run_virtual_bite(state, params, ctx);
}

}  // namespace

std::vector<CommandSpec> specs() {
  return {
      {"aligners.occlusion.virtual-bite", "aligners-cmd-occlusion-virtual-bite",
       "aligners-cmd-occlusion-virtual-bite-doc", occ::params_schema, run_virtual_bite_spec},
      {"aligners.occlusion.contact-map", "aligners-cmd-occlusion-contact-map",
       "aligners-cmd-occlusion-contact-map-doc", contact_map_schema, run_contact_map},
  };
}

CommandResult<AlignersState> aligners_data(const CaseState& state) { return staging::aligners_data(state); }

// Gives a ready answer when the case has a single arch, and nullopt when the command should go on.
// The answer is a success with "applies" set to false and the case unchanged, so callers return it
// as it is.
std::optional<RunOutput> one_arch(const CaseState& state) {
  if (qva_model::bite_use(state.case_, false) != qva_model::BiteUse::OneArch) return std::nullopt;
  const Arch arch = state.case_.scan(ScanRole::Upper) ? Arch::Upper : Arch::Lower;
  Value out = Value::object();
  out["applies"] = false;
  out["reason"] = "one_arch";
  out["arch"] = arch == Arch::Upper ? "upper" : "lower";
  out["message"] = messages::tr("aligners-bite-one-arch", {{"arch", messages::arch_word(arch)}});
  return RunOutput{state, std::move(out)};
}

// Builds the geometric model of one arch from the scan mesh in the case and the labels, seeds and
// flip flag in the aligners state. Both sources must describe the same position, which is why
// move_arch moves them together.
CommandResult<ArchModel> arch_model(const CaseState& state, const AlignersState& s, Arch arch) {
  const ScanRole role = role_of(arch);
  const qv_case::Scan* scan = state.case_.scan(role);
  const auto labels = s.labels.find(role);
  const messages::Args word{{"arch", messages::arch_word(arch)}};
  if (!scan || labels == s.labels.end()) return std::unexpected(messages::invalid("aligners-err-both-arches", word));
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
  auto lab = state.blobs.require(labels->second);
  if (!lab) return std::unexpected(CommandError::from(lab.error()));
  const qv_mesh::TriMesh& m = **mesh;
  const auto& vl = (*lab)->vertex_labels;
  // Labels are matched to vertices by index, so the counts must agree: 1000 vertices with 998
  // labels are refused as stale, as is a label mesh that carries no labels.
  if (!vl || vl->size() != m.vertices.size())
    return std::unexpected(messages::invalid("aligners-err-labels-stale", word));
  std::vector<qva_algo::Vec3> points;
  points.reserve(m.vertices.size());
  for (const auto& v : m.vertices) points.push_back({v[0], v[1], v[2]});
  std::vector<occ::Tri> faces;
  faces.reserve(m.faces.size());
  for (const auto& f : m.faces) faces.push_back({f[0], f[1], f[2]});
  auto model = ArchModel::create(arch, points, std::move(faces), *vl, s.seeds, s.occlusal_flipped.contains(role));
  if (!model)
    return std::unexpected(
        CommandError::invalid(std::string(arch == Arch::Upper ? "upper" : "lower") + " arch: " + model.error()));
  return std::move(*model);
}

// Starts from a full copy, so faces and any vertex labels keep their indices and stay valid for
// the moved vertices.
qv_mesh::TriMesh moved_mesh(const qv_mesh::TriMesh& mesh, const Mat4& move) {
  qv_mesh::TriMesh out = mesh;
  out.vertices = occ::transform_positions(mesh.vertices, move);
  if (out.normals) {
    for (auto& n : *out.normals) {
      // Normals are directions, so they go through apply_vector and are scaled back to unit
      // length: a result of (0, 0, 2) has inv 0.5 and becomes (0, 0, 1).
      const qva_algo::Vec3 r = occ::apply_vector(move, {n[0], n[1], n[2]});
      const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      const double inv = 1.0 / len;
      // A zero-length normal makes inv infinite, and a NaN is not finite either; both end as a
      // zero normal instead of spreading NaN through the mesh.
      if (std::isfinite(inv) && inv > 0.0)
        n = {static_cast<float>(r[0] * inv), static_cast<float>(r[1] * inv), static_cast<float>(r[2] * inv)};
      else
        n = {0.0f, 0.0f, 0.0f};
    }
  }
  return out;
}

// Applies the moves to the scans of one role, in case order, and returns the blobs they used
// before. With fewer moves than scans the remaining scans stay put, so an empty list moves
// nothing.
std::vector<BlobRef> move_scans(CaseState& next, AlignersState& s, ScanRole role, const std::vector<Mat4>& moves) {
  std::vector<BlobRef> replaced;
  size_t k = 0;
  for (qv_case::Scan& scan : next.case_.scans) {
    if (scan.role != role) continue;
    if (k >= moves.size()) break;
    // The index advances before the mesh is looked up, so a scan whose mesh is absent still uses
    // up its move and later scans keep their own.
    const Mat4& move = moves[k++];
    const qv_case::MeshPtr mesh = next.blobs.get(scan.mesh);
    if (!mesh) continue;
    const BlobRef old = scan.mesh;
    const BlobRef fresh = next.blobs.insert(moved_mesh(*mesh, move));
    scan.mesh = fresh;
    // The scan bases refer to meshes by blob, so they must be told which new blob stands for the
    // old one.
    qva_model::scan_moved(s.scan_bases, old, fresh);
    replaced.push_back(old);
  }
  return replaced;
}

// Moves one arch rigidly and returns the resulting case. Whatever is expressed in case coordinates
// for that arch has to move here: scan, labels, crowns, gingiva, study model, seeds, lines, tooth
// points and frames. If one were left out it would stay at the old position, so new per-arch
// geometry in the state needs a step here too. The state is taken by value, edited, and stored in
// the new case at the end.
CaseState move_arch(const CaseState& state, AlignersState s, Arch arch, const Mat4& move,
                    const std::vector<Mat4>& bite_moves) {
  CaseState next = state;
  const ScanRole role = role_of(arch);
  // Only the first scan with this role moves, since a single move is passed. The old blobs are
  // collected because the cleanup at the end needs them.
  std::vector<BlobRef> replaced = move_scans(next, s, role, {move});
  const auto bites = move_scans(next, s, ScanRole::Bite, bite_moves);
  replaced.insert(replaced.end(), bites.begin(), bites.end());

  // Tooth colours, and the teeth basis that was built from them.
  std::optional<BlobRef> labels_before;
  if (auto it = s.labels.find(role); it != s.labels.end()) {
    // The old reference is remembered before it is overwritten, so that the teeth basis can be
    // compared with it below.
    labels_before = it->second;
    if (const qv_case::MeshPtr m = next.blobs.get(it->second)) {
      const BlobRef fresh = next.blobs.insert(moved_mesh(*m, move));
      replaced.push_back(it->second);
      it->second = fresh;
    }
  }
  if (auto it = s.teeth_basis.find(role); it != s.teeth_basis.end()) {
    // The basis follows the labels only if it was built from the ones just moved. A basis made
    // from other labels keeps its reference, so the mismatch remains visible. Its seeds are
    // positions and move in both cases.
    if (it->second.labels == labels_before) {
      const auto now = s.labels.find(role);
      it->second.labels = now == s.labels.end() ? std::optional<BlobRef>{} : std::optional<BlobRef>{now->second};
    }
    for (auto& seed : it->second.seeds) seed.position = moved_point(move, seed.position);
  }

  // Closed teeth, then the gingiva and the study model of the arch.
  std::vector<BlobRef> solids;
  // References are copied into a list first, because the loop below rewrites the entries they come
  // from.
  for (const auto& [t, ref] : s.crowns)
    if (tooth_in(t, arch)) solids.push_back(ref);
  if (auto it = s.gingiva.find(role); it != s.gingiva.end()) solids.push_back(it->second);
  if (auto it = s.study_models.find(role); it != s.study_models.end()) solids.push_back(it->second);
  for (const BlobRef& old : solids) {
    const qv_case::MeshPtr m = next.blobs.get(old);
    if (!m) continue;
    // The same blob may be listed twice (shared by two entries): moved once.
    if (std::find(replaced.begin(), replaced.end(), old) != replaced.end()) continue;
    const BlobRef fresh = next.blobs.insert(moved_mesh(*m, move));
    // Only this arch's entries: a mesh the other arch shares stays its own.
    for (auto& [t, v] : s.crowns)
      if (tooth_in(t, arch) && v == old) v = fresh;
    for (auto* map : {&s.gingiva, &s.study_models})
      if (auto it = map->find(role); it != map->end() && it->second == old) it->second = fresh;
    // Components and other crown records also refer to the mesh by blob, so they are switched to
    // the new one as well.
    s.components.crown_moved(old, fresh);
    s.crown_replaced(old, fresh);
    replaced.push_back(old);
  }

  // Seeds of the other arch share this list, hence the test per tooth.
  for (auto& seed : s.seeds)
    if (tooth_in(seed.fdi, arch)) seed.position = moved_point(move, seed.position);
  for (auto* lines : {&s.setup.lines, &s.setup.drawn})
    if (auto it = lines->find(role); it != lines->end())
      for (auto& p : it->second) p = moved_point(move, p);
  // All eight are points in space, so each one gets the full move, translation included.
  for (auto& [t, m] : s.tooth_geometry) {
    if (!tooth_in(t, arch)) continue;
    for (auto* p : {&m.centroid, &m.reference, &m.tip, &m.cej, &m.crest, &m.apex, &m.contact_m, &m.contact_d})
      *p = moved_point(move, *p);
  }
  // A frame has an orientation as well as a position, so the move is composed with its pose
  // instead of being applied to a point.
  const qv_case::Pose by = qva_algo::rotation::pose_from_mat4(move);
  for (auto& [t, f] : s.tooth_frames)
    if (tooth_in(t, arch)) f.pose = by.compose(f.pose);

  // Pruning uses the scan meshes as they are after the move, and must come before the state is
  // moved into the module.
  std::vector<BlobRef> scan_meshes;
  for (const auto& scan : next.case_.scans) scan_meshes.push_back(scan.mesh);
  qva_model::prune_scan_bases(s.scan_bases, scan_meshes);
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));

  // Must follow set_module, so that the references counted are the new ones. A blob is dropped
  // only if it was replaced above and nothing refers to it any more. A mesh still used by the
  // other arch is therefore kept, and so is an unreferenced blob that this move did not touch.
  qv_case::BlobSet keep = next.referenced_blobs();
  for (const auto& [ref, _] : next.blobs.iter())
    if (std::find(replaced.begin(), replaced.end(), ref) == replaced.end()) keep.insert(ref);
  next.blobs.retain_only(keep);
  return next;
}

// Summarises a move for the result. Elements 12 to 14 hold the translation, and the rotation is
// reduced to a single angle: a pure shift of 1.5 along z gives [0, 0, 1.5] and 0 degrees.
Value move_json(const Mat4& move) {
  Value out = Value::object();
  out["translation_mm"] = Value::array({finite_or_null(move[12]), finite_or_null(move[13]), finite_or_null(move[14])});
  out["rotation_deg"] = finite_or_null(qva_algo::rotation::degrees(qva_algo::rotation::pose_from_mat4(move).q));
  return out;
}

// Computes the bite from the shapes of the two arches and moves the upper one. Null parameters
// mean the defaults; anything else must pass read_params.
CommandResult<RunOutput> run_virtual_bite(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  occ::Params p = occ::Params::defaults();
  if (!params.is_null()) {
    auto r = occ::read_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (auto one = one_arch(state)) return std::move(*one);
  auto data = aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  auto lower = arch_model(state, s, Arch::Lower);
  if (!lower) return std::unexpected(lower.error());
  auto upper = arch_model(state, s, Arch::Upper);
  if (!upper) return std::unexpected(upper.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // Taken before the alignment, so the result tells whether the arches already met in their
  // original position.
  const bool was = occ::in_occlusion(lower->frame, upper->frame);
  auto vb = occ::align(*lower, *upper, p);
  if (!vb) return std::unexpected(CommandError::failed(vb.error().message()));
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // A new report replaces any earlier one, so the figures of a former registration do not survive
  // beside a position they no longer describe.
  qva_model::BiteReport report;
  report.method = qva_model::BiteMethod::Virtual;
  s.bite_report = report;
  s.bite_registered = true;
  // No bite moves are passed, so existing bite scans stay where they are.
  CaseState next = move_arch(state, std::move(s), Arch::Upper, vb->upper_move, {});
  auto out = qv_json::to_value(*vb);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  (*out)["source"] = "virtual";
  (*out)["was_in_occlusion"] = was;
  (*out)["upper_move"] = move_json(vb->upper_move);
  return RunOutput{std::move(next), std::move(*out)};
}

// Measures the contacts at the current position. Nothing is moved or stored, so the aligners data
// is only read and the same case is returned with the map.
CommandResult<RunOutput> run_contact_map(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<ContactMapParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (auto one = one_arch(state)) return std::move(*one);
  auto data = aligners_data(state);
  if (!data) return std::unexpected(data.error());
  auto lower = arch_model(state, *data, Arch::Lower);
  if (!lower) return std::unexpected(lower.error());
  auto upper = arch_model(state, *data, Arch::Upper);
  if (!upper) return std::unexpected(upper.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto map = occ::contact_map(*lower, *upper);
  if (!map) return std::unexpected(CommandError::failed(map.error().message()));
  auto out = qv_json::to_value(*map);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  (*out)["in_occlusion"] = occ::in_occlusion(lower->frame, upper->frame);
  (*out)["contact_mm"] = 0.1;
  return RunOutput{state, std::move(*out)};
}

}  // namespace qva_module::commands::occlusion
