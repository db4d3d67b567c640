/*
 * Turns the staged tooth movements of a case into printable solids and a JSON report per arch and
 * stage. ArchPrint::make gathers once what does not change between stages: crowns, rest poses,
 * stumps, gum surface with its deform weights, cover mask and the matrix into the arch frame. For
 * each stage number, stage() then moves teeth and gum, print_stage() wraps the result for the
 * shell algorithm, and stage_report() measures the solids that come back. run_print drives this
 * over the chosen arches, with parameter checks first and cancellation checks between stages. The
 * registered commands differ only in which solids they ask for.
 */
#include "qva_module/commands/shell.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qva_algo/evidence.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/gingiva/weights.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::shell {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
namespace algo = qva_algo::shell;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* arch_key(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Column-major: the axes x, y and n fill the first three columns and the origin fills entries 12
// to 14. The matrix therefore takes arch coordinates to case coordinates; (1, 0, 0) lands on
// origin + x.
Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}

// Moves a point, translation included. The bottom row is not read, so m has to be affine.
qva_algo::Vec3 apply(const Mat4& m, const qva_algo::Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Only the Geometry kind counts as a failed run; the other kinds are reported as invalid input.
CommandError shell_error(const algo::ShellError& e) {
  if (e.kind == algo::ShellError::Kind::Geometry) return CommandError::failed(e.message());
  return CommandError::invalid(e.message());
}

// Watertight needs all three counts at zero: an open edge, an edge with a wrong number of faces or
// a face with a bad index is each enough to deny it.
Value check_of(const qv_mesh::TriMesh& m) {
  const qv_mesh::ValidationReport v = m.validate();
  Value out = Value::object();
  out["components"] = v.components;
  out["faces"] = v.faces;
  out["vertices"] = v.vertices;
  out["watertight"] = v.boundary_edges == 0 && v.non_manifold_edges == 0 && v.out_of_range_faces == 0;
  return out;
}

// JSON has no infinity or NaN, so such a value is written as null.
Value finite_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(); }

// The greatest index of the stages that move a tooth of the arch, else 0.
uint32_t last_stage(std::span<const qva_model::Stage> stages, Arch arch) {
  // A stage that poses only teeth of the other arch does not count, so the two arches of one case
  // can end at different numbers.
  uint32_t last = 0;
  for (const auto& st : stages)
    for (const auto& [t, _] : st.poses)
      if (qva_algo::anatomy::arch_of(t) == arch) last = std::max(last, st.index);
  return last;
}

}  // namespace

// Poses are cumulative: a tooth keeps the pose of the latest stage up to the asked one that names
// it. If stage 1 poses tooth 11 and stage 2 poses tooth 12, asking for stage 2 gives both, and
// asking for stage 1 gives only 11. The stages may come in any order.
std::map<Fdi, Pose> local_poses(std::span<const qva_model::Stage> stages, Arch arch, uint32_t stage) {
  std::vector<const qva_model::Stage*> upto;
  for (const auto& s : stages)
    if (s.index <= stage) upto.push_back(&s);
  // The sort must come before the merge, since a later insert overwrites an earlier one. Being
  // stable, it lets the later entry of the span win between two stages with the same index.
  std::stable_sort(upto.begin(), upto.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
  std::map<Fdi, Pose> out;
  for (const auto* s : upto)
    for (const auto& [tooth, pose] : s->poses)
      if (qva_algo::anatomy::arch_of(tooth) == arch) out.insert_or_assign(tooth, pose);
  return out;
}

// An empty optional means the arch has nothing to print (no scan, no gum or no crowns) and leaves
// it to the caller whether that is an error. A blob that cannot be loaded, or a frame or gum
// surface that cannot be built, is an error at once.
CommandResult<std::optional<ArchPrint>> ArchPrint::make(const qv_case::CaseState& state,
                                                        const qva_model::AlignersState& s, Arch arch) {
  const ScanRole role = role_of(arch);
  const qv_case::Scan* scan = state.case_.scan(role);
  const auto gum_blob = s.gingiva.find(role);
  if (!scan || gum_blob == s.gingiva.end()) return std::optional<ArchPrint>();

  ArchPrint a;
  a.arch_ = arch;
  for (const auto& [fdi, blob] : s.crowns) {
    if (qva_algo::anatomy::arch_of(fdi) != arch) continue;
    auto mesh = state.blobs.require(blob);
    if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
    // A crown without a tooth frame still joins teeth_, but gets no rest pose and no stump.
    // deltas() then skips it, so it has no movement at any stage.
    if (auto frame = s.tooth_frames.find(fdi); frame != s.tooth_frames.end()) {
      const Pose rest = qva_algo::teeth::rest_pose(frame->second);
      if (auto n = s.crown_scanned.find(blob); n != s.crown_scanned.end()) {
        // The inverse rest pose brings the crown vertices from case coordinates into the tooth's
        // own frame, where below_margin picks the stump indices. stage() later places them with
        // the matching forward transform.
        const Mat4 inv = rest.inverse().to_mat4();
        std::vector<qva_algo::Vec3> local;
        local.reserve((*mesh)->vertices.size());
        for (const auto& v : (*mesh)->vertices) local.push_back(apply(inv, {double(v[0]), double(v[1]), double(v[2])}));
        a.stumps_[fdi] = algo::below_margin(local, n->second);
      }
      a.rest_[fdi] = rest;
    }
    a.teeth_.emplace(fdi, **mesh);
  }
  if (a.teeth_.empty()) return std::optional<ArchPrint>();

  auto scan_mesh = state.blobs.require(scan->mesh);
  if (!scan_mesh) return std::unexpected(CommandError::from(scan_mesh.error()));
  size_t n = (*scan_mesh)->vertices.size();
  // When a scan base is recorded, only that many leading vertices feed the frame: of 120000
  // vertices with a base of 100000, the first 100000 are used. The minimum keeps the index inside
  // the mesh if the base count is larger.
  if (auto base = qva_model::scan_base(s.scan_bases, scan->mesh)) n = std::min<size_t>(n, base->vertices);
  std::vector<qva_algo::Vec3> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& v = (*scan_mesh)->vertices[i];
    points.push_back({double(v[0]), double(v[1]), double(v[2])});
  }
  qva_algo::frame::FrameInput fin;
  fin.points = points;
  fin.seeds = s.seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role);
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
  // frame_matrix goes from arch to case coordinates, so its inverse is what takes the print
  // geometry into the arch frame.
  a.to_arch_ = qva_algo::frame::rigid_inverse(frame_matrix(frame->arch_frame));

  auto gum_mesh = state.blobs.require(gum_blob->second);
  if (!gum_mesh) return std::unexpected(CommandError::from(gum_mesh.error()));
  auto surface = qva_algo::gingiva::GumSurface::from_mesh(**gum_mesh);
  if (!surface) return std::unexpected(CommandError::failed(surface.error().message()));
  // The base has to go before the weights and the mask are made, because both are computed from
  // the vertices and faces that gum_ holds from here on.
  a.gum_ = std::move(*surface).without_base();

  std::vector<Fdi> fdis;
  for (const auto& [t, _] : a.teeth_) fdis.push_back(t);
  const auto weights = qva_algo::gingiva::gum_weights(
      a.gum_, fdis, qva_algo::gingiva::Params::defaults(qva_algo::evidence::param_f64));
  a.prep_ = qva_algo::gingiva::deform_prep(weights);

  // One flag per gum face, true only if all three corners lie under a crown and none belongs to a
  // papilla; one corner outside leaves the face uncovered. A plain bool array is contiguous,
  // unlike the packed std::vector<bool>.
  a.mask_size_ = a.gum_.faces.size();
  a.mask_ = std::make_unique<bool[]>(a.mask_size_);
  auto flagged = [&](uint32_t v) { return a.gum_.under_crown[v] && !a.gum_.papilla[v]; };
  for (size_t f = 0; f < a.mask_size_; ++f) {
    const auto& face = a.gum_.faces[f];
    a.mask_[f] = flagged(face[0]) && flagged(face[1]) && flagged(face[2]);
  }

  qva_model::ToothSet crowns, marked;
  for (const auto& [t, _] : s.crowns) crowns.insert(t);
  for (const auto& seed : s.seeds) marked.insert(seed.fdi);
  a.covered_ = qva_model::aligner_teeth(qva_model::arch_teeth(role, crowns, marked, s.missing),
                                        qva_model::aligner_end_of(s, role));
  return std::optional<ArchPrint>(std::move(a));
}

// A stage pose is given in the tooth's own rest frame, while meshes are in case coordinates.
// Reading from the right, the product goes into the rest frame, applies the pose and goes back
// out. With a rest position of (10, 0, 0) and a pose that only turns, the point (10, 0, 0) stays
// where it is; applied directly, the pose would swing it around the case origin.
std::map<Fdi, Mat4> ArchPrint::deltas(const std::map<Fdi, Pose>& local) const {
  std::map<Fdi, Mat4> out;
  for (const auto& [t, pose] : local) {
    auto rest = rest_.find(t);
    if (rest == rest_.end()) continue;
    out.emplace(t, rest->second.compose(pose.compose(rest->second.inverse())).to_mat4());
  }
  return out;
}

// Builds one stage from the rest state, not from the stage before, so stages can be asked for in
// any order.
StageGeometry ArchPrint::stage(std::span<const qva_model::Stage> stages, uint32_t stage) const {
  StageGeometry g;
  g.deltas = deltas(local_poses(stages, arch_, stage));
  g.teeth = algo::stage_teeth(teeth_, g.deltas);
  const std::vector<qva_algo::Vec3> moved = qva_algo::gingiva::deform(gum_.vertices, prep_, g.deltas);
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(moved.size());
  for (const auto& p : moved) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  // The faces are taken over unchanged, so the cover mask, which is indexed by gum face, still
  // fits the deformed gum.
  g.gum = qv_mesh::TriMesh(std::move(v), {gum_.faces.begin(), gum_.faces.end()});
  // fdis and stumps grow together, one entry per crown. A tooth without stump data gets an empty
  // Stump so that the two lists keep the same indexing.
  for (const auto& [t, _] : teeth_) {
    g.fdis.push_back(t);
    algo::Stump st;
    auto rest = rest_.find(t);
    auto idx = stumps_.find(t);
    if (rest != rest_.end() && idx != stumps_.end()) {
      auto d = g.deltas.find(t);
      // The delta is rest * pose * inverse rest, so composing it with rest leaves rest * pose:
      // from the tooth's frame straight to its place at this stage. A tooth that no stage has
      // moved uses the identity and stays at rest.
      st.placement = algo::compose(d == g.deltas.end() ? algo::kIdentity : d->second, rest->second.to_mat4());
      st.indices = idx->second;
    }
    g.stumps.push_back(std::move(st));
  }
  return g;
}

// The returned stage points at g.gum and at covered_, so both g and this ArchPrint must outlive
// its use.
algo::ShellStage ArchPrint::print_stage(const StageGeometry& g) const {
  algo::ShellStage st;
  st.teeth = g.teeth;
  st.gum = &g.gum;
  st.cover = gum_mask();
  st.fdis = g.fdis;
  st.stumps = g.stumps;
  st.to_frame = to_arch_;
  st.aligner_teeth = &covered_;
  return st;
}

// Adds a section only for the solids that were made. Wall figures need both the model and the
// shell, since they are distances from one to the other.
CommandResult<Value> stage_report(const algo::StageSolids& solids, const algo::Params& params,
                                  const algo::Design& design) {
  Value out = Value::object();
  if (solids.model) out["model"] = check_of(*solids.model);
  if (solids.blockout) out["blockout"] = check_of(*solids.blockout);
  if (solids.shell) out["shell"] = check_of(*solids.shell);
  if (solids.model && solids.shell) {
    auto d = algo::wall_distances(*solids.shell, *solids.model);
    if (!d) return std::unexpected(CommandError::failed(d.error().message()));
    // The middle of the wall parts the inner side of the shell from the outer.
    const double cut = design.clearance_mm + design.thickness_mm / 2.0;
    // With a clearance of 0.1 and a thickness of 0.6 the cut is 0.4: inner points near 0.1 are
    // passed over and outer points near 0.7 are counted. If no distance reaches the cut, lo stays
    // infinite and becomes null, while hi stays 0.
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    for (double x : *d)
      if (x >= cut) lo = std::min(lo, x), hi = std::max(hi, x);
    Value wall = Value::object();
    // Both expected values run from the model to the outer side, so they include the clearance;
    // over the gum the extra gum clearance is added.
    wall["target"] = design.thickness_mm + design.clearance_mm;
    wall["over_gum"] = design.thickness_mm + design.clearance_mm + design.gum_clearance_mm;
    wall["min"] = finite_or_null(lo);
    wall["max"] = finite_or_null(hi);
    out["wall_mm"] = std::move(wall);
  }
  Value report = algo::report_to_json(solids.report);
  report["stages"] = params.stages;
  report["model_voxel_mm"] = params.model_voxel_mm;
  report["shell_voxel_mm"] = params.shell_voxel_mm;
  report["blockout_mm"] = params.blockout_mm;
  report["base_height_mm"] = params.base_height_mm;
  report["tolerance_mm"] = params.tolerance_mm;
  report["insertion_axis"] = params.insertion_axis;
  out["report"] = std::move(report);
  return out;
}

// Works in two passes: first all arches are prepared and their stage lists fixed, then the solids
// are made. Missing teeth are thus reported before any solid is computed, and the total for the
// progress is known from the start.
CommandResult<RunOutput> run_print(const qv_case::CaseState& state, const algo::Params& params,
                                   const algo::Outputs& outputs, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  if (!s) return std::unexpected(messages::no_case_data());
  const algo::Design design = params.design(s->settings);
  // Every range check before the print geometry of any arch is made.
  if (auto e = algo::check(params, design)) return std::unexpected(shell_error(*e));

  struct Work {
    ArchPrint print;
    std::vector<uint32_t> stages;
  };
  std::vector<Work> work;
  for (Arch arch : qva_algo::teeth::arches(params.arch)) {
    auto a = ArchPrint::make(state, *s, arch);
    if (!a) return std::unexpected(a.error());
    if (!*a) {
      // When both arches are asked for, one with nothing to print is skipped; an arch asked for by
      // name gives an error instead.
      if (params.arch == qva_algo::teeth::Which::All) continue;
      return std::unexpected(messages::invalid("aligners-err-no-3d-teeth", {{"arch", messages::arch_word(arch)}}));
    }
    const uint32_t last = last_stage(s->stages, arch);
    std::vector<uint32_t> list;
    // An empty list stands for every number from 0 to the last stage that moves this arch.
    // Requested numbers beyond that are left out for this arch: with a last stage of 5, a request
    // for 3 and 9 yields 3.
    if (params.stages.empty()) {
      for (uint32_t n = 0; n <= last; ++n) list.push_back(n);
    } else {
      for (uint32_t n : params.stages)
        if (n <= last) list.push_back(n);
    }
    work.push_back({std::move(**a), std::move(list)});
  }
  if (work.empty()) return std::unexpected(messages::invalid("aligners-err-none-3d-teeth"));

  size_t total = 0;
  for (const auto& w : work) total += w.stages.size();
  total = std::max<size_t>(total, 1);
  size_t done = 0;
  Value out = Value::object();
  for (const auto& w : work) {
    Value arch = Value::object();
    for (uint32_t n : w.stages) {
      if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
      algo::StageSolids solids;
      {
        // g lives in its own block because print_stage only points into it: it must last through
        // the run, and its meshes are freed before the report is measured.
        const StageGeometry g = w.print.stage(s->stages, n);
        auto r = algo::run(w.print.print_stage(g), params, design, outputs);
        if (!r) return std::unexpected(shell_error(r.error()));
        solids = std::move(*r);
      }
      auto obj = stage_report(solids, params, design);
      if (!obj) return std::unexpected(obj.error());
      arch[std::to_string(n)] = std::move(*obj);
      // The fraction counts stages over all arches together; the third of 12 sets 0.25.
      ctx.set_fraction(float(double(++done) / double(total)));
    }
    out[arch_key(w.print.arch())] = std::move(arch);
  }
  Value d = Value::object();
  d["clearance_mm"] = design.clearance_mm;
  d["gum_clearance_mm"] = design.gum_clearance_mm;
  d["thickness_mm"] = design.thickness_mm;
  out["design"] = std::move(d);
  // The case state is handed back unchanged; the command only reports.
  return RunOutput{state, std::move(out)};
}

namespace {

// The choice of solids sits in the template arguments, so each instance is a plain function with
// the signature a command spec takes. Their order must match the fields of Outputs.
template <bool Model, bool Blockout, bool Shell>
CommandResult<RunOutput> run_with(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = algo::read_params(params);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  return run_print(state, *p, {Model, Blockout, Shell}, ctx);
}

}  // namespace

// All three commands share one parameter schema. The automatic one also asks for the model,
// without which stage_report could not give wall distances.
std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.production.shell.automatic", "aligners-cmd-shell-automatic", "aligners-cmd-shell-automatic-doc",
       algo::params_schema, run_with<true, false, true>},
      {"aligners.production.base-labels", "aligners-cmd-shell-model", "aligners-cmd-shell-model-doc",
       algo::params_schema, run_with<true, false, false>},
      {"aligners.production.blockout", "aligners-cmd-shell-blockout", "aligners-cmd-shell-blockout-doc",
       algo::params_schema, run_with<false, true, false>},
  };
}

}  // namespace qva_module::commands::shell
