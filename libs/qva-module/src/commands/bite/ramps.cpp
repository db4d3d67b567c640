/*
 * Computes how the two arches meet with aligners worn, and edits the ramps kept in the aligners'
 * module state. Both commands start from an ArchCase for each arch, turn the poses of a stage into
 * one motion per tooth, and let place() carry crown cells, meshes and ramps into the model frame
 * of their arch. The two placed arches then go to the occlusion algorithms together with the
 * relation between the two frames. StageBite holds the same inputs for callers that ask about
 * several stages. Commands leave the given state alone and return a changed copy, so an early
 * error return stores nothing.
 */
#include "qva_module/commands/bite/ramps.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "../planning/strict.hpp"
#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_module/commands/bite/occlusion.hpp"

namespace qva_module::commands::ramps {

namespace {

namespace occ = qva_algo::occlusion;
namespace occlusal = qva_algo::aligner_bite::occlusal;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;

qv_case::ScanRole role_of(Arch arch) { return arch == Arch::Upper ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower; }
bool tooth_in(Fdi t, Arch arch) { return t.is_upper() == (arch == Arch::Upper); }

Mat4 identity() { return occ::identity4(); }

// A tooth without an entry counts as resting: stage_deltas leaves out teeth that have no pose so
// far or no measured frame.
Mat4 delta_or_identity(const std::map<Fdi, Mat4>& deltas, Fdi t) {
  const auto it = deltas.find(t);
  return it == deltas.end() ? identity() : it->second;
}

std::vector<qva_model::Ramp> ramps_of(const std::vector<qva_model::Ramp>& all, Arch arch) {
  std::vector<qva_model::Ramp> out;
  for (const auto& r : all)
    if (tooth_in(r.fdi, arch)) out.push_back(r);
  return out;
}

CommandError range_error(std::string_view name, double lo, double hi, std::string_view unit) {
  return CommandError::invalid(std::string(name) + " must be between " + qv_base::num_plain(lo) + " and " +
                               qv_base::num_plain(hi) + std::string(unit));
}
// NaN fails both comparisons, so it is refused like a value out of range.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A null default means "keep the stored setting", which is how BiteParams::settings reads an
// absent value. The schema carries no numeric limits; they stand in the table of that method, so a
// changed range is changed there.
Value bite_schema() {
  auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  auto flag = [](std::string_view d) { return Schema::boolean().nullable().description(d).default_value(Value()); };
  auto pick = [](std::string_view def, std::string_view d) {
    return Schema::ref(def).nullable().description(d).default_value(Value());
  };
  return Schema::object()
      .title("BiteParams")
      .description(
          "Parameters of the bite with the aligners worn; what is missing is the\nsetting of the case "
          "(`aligner_bite.occlusal`).")
      .property("stage", Schema::integer<uint32_t>()
                             .description("Aligner number (0 the initial situation); the arch with fewer\naligners "
                                          "stays at its last.")
                             .default_value(0))
      .property("mode", pick("ThicknessMode", "How the occlusal thickness is chosen."))
      .property("thickness_mm", num("Occlusal thickness of the manual mode (mm)."))
      .property("min_thickness_mm", num("Smallest occlusal thickness (mm)."))
      .property("opening_target_mm", num("Opening at the first molars the automatic thickness does not exceed\n(mm)."))
      .property("closing", pick("Closing", "How the mouth closes."))
      .property("hinge_posterior_mm", num("Distance of the hinge axis behind the lower incisal point (mm)."))
      .property("hinge_height_mm", num("Height of the hinge axis above the lower incisal point (mm)."))
      .property("equilibrate", flag("Virtual grinding until both sides touch."))
      .property("equilibrate_teeth_per_side",
                Schema::integer<uint32_t>()
                    .nullable()
                    .description("Teeth in contact per side at which the equilibration stops.")
                    .default_value(Value()))
      .property("equilibrate_max_mm", num("Largest grinding of each aligner (mm)."))
      .property("save", flag("Keep the settings used in the case (default true)."))
      .additional_properties(false)
      .define("ThicknessMode", Schema::choice("How the occlusal thickness is chosen.",
                                              {{"auto", "From the bite with the aligners worn."},
                                               {"manual", "`thickness_mm`."},
                                               {"same", "The wall thickness everywhere."}}))
      .define("Closing", Schema::choice("How the mouth closes.",
                                        {{"hinge", "Rotation about the hinge axis of the condyles."},
                                         {"vertical", "Translation along the occlusal axis."}}))
      .root();
}

// Sizes are limited in run_ramps, not here. What each action needs is checked there too, as the
// schema cannot say that `add` requires tooth, point and normal.
Value ramps_schema() {
  auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  auto vec = [](std::string_view d) {
    return Schema::array(Schema::number()).min_items(3).max_items(3).nullable().description(d).default_value(Value());
  };
  return Schema::object()
      .title("RampParams")
      .description("Parameters of the ramps command.")
      .property("action", Schema::ref("RampAction").description("What to do."))
      .property("stage", Schema::integer<uint32_t>()
                             .description("Aligner number the proposal reads (0 the initial situation).")
                             .default_value(0))
      .property("enabled", Schema::boolean()
                               .nullable()
                               .description("The ramps enter the aligners (default: on after a proposal or an\nadded "
                                            "ramp).")
                               .default_value(Value()))
      .property("tooth", Schema::integer<uint8_t>()
                             .nullable()
                             .description("Tooth (FDI number) of `add` and `remove`.")
                             .default_value(Value()))
      .property("point", vec("Point on the surface of the tooth for `add`, case coordinates of the\ntooth at rest "
                             "(mm)."))
      .property("normal", vec("Outward normal of the tooth there for `add`."))
      .property("width_mm", num("Width of new ramps, along the tooth (mm)."))
      .property("depth_mm", num("Depth of new ramps, towards the gingiva (mm)."))
      .property("height_mm", num("Height of new ramps (mm)."))
      .property("overbite_min_mm", num("Overbite beyond which the anterior ramps are proposed (mm)."))
      .additional_properties(false)
      .define("RampAction",
              Schema::choice("What the ramps command does.",
                             {{"propose",
                               "Propose the anterior ramps of a deep bite, replacing the ones\nproposed before (the "
                               "ones placed by hand stay)."},
                              {"add", "Place a ramp by hand on `tooth` at `point` with the outward `normal`."},
                              {"remove", "Take off the ramps of `tooth` (all of them without `tooth`)."},
                              {"set", "Only change the settings."}}))
      .root();
}

}  // namespace

std::vector<CommandSpec> specs() {
  return {
      {"aligners.occlusion.bite-with-aligners", "aligners-cmd-bite-with-aligners",
       "aligners-cmd-bite-with-aligners-doc", bite_schema, run_bite},
      {"aligners.occlusion.bite-ramps", "aligners-cmd-bite-ramps", "aligners-cmd-bite-ramps-doc", ramps_schema,
       run_ramps},
  };
}

// --- stage bite context -----------------------------------------------------------

occlusal::ArchSamples Placed::samples() const {
  // The initialisation goes by position, so the order here has to follow the members of
  // ArchSamples. Several neighbours are vectors of labels, and two of them swapped could go
  // unnoticed.
  return {crown_cells, cell_labels, model_points, model_labels, covered, ramp_points, ramp_labels};
}

// The last digit of an FDI number counts from the midline, so the aligner covers a tooth when its
// end tooth on that side has the same or a higher digit. With the end at 46, tooth 45 is covered
// (6 >= 5) and 47 is not (6 < 7). A side without an end tooth is covered entirely. The arch is not
// checked: the caller passes the end that belongs to the arch of the tooth.
bool covered(Fdi t, const qva_model::AlignerEnd& end) {
  const auto& e = qva_model::side_of(t) == qva_model::Side::Right ? end.right : end.left;
  return !e || e->get() % 10 >= t.get() % 10;
}

// Gathers what place() needs of one arch, independent of the stage. Crowns come from two sources:
// the stored crown meshes first, then pieces cut from the labelled arch model for teeth that have
// none. A model or a crown blob that cannot be read fails the whole arch.
CommandResult<ArchCase> arch_case(const CaseState& state, const AlignersState& s, Arch arch) {
  auto model = occlusion::arch_model(state, s, arch);
  if (!model) return std::unexpected(model.error());
  ArchCase a;
  a.arch = arch;
  a.model = std::move(*model);
  // Taken from a.model, since the local result has just been moved from.
  a.inverse = occ::rigid_inverse(a.model.frame);
  for (const auto& [t, ref] : s.crowns) {
    if (!tooth_in(t, arch)) continue;
    auto mesh = state.blobs.require(ref);
    if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
    a.crowns.emplace(t, **mesh);
  }
  // The cut pieces use case coordinates, the space place() expects of a.crowns; a.model.vertices
  // are in the model frame and would be transformed wrongly there.
  const std::vector<Vec3> world = a.model.case_vertices();
  std::map<uint16_t, std::vector<occ::Tri>> groups;
  // A triangle belongs to a tooth only if its three corners carry the same non-zero label. One
  // with labels 11, 11, 0 lies on a border and is dropped.
  for (const auto& tri : a.model.triangles) {
    const uint16_t l = a.model.labels[tri[0]];
    if (l != 0 && a.model.labels[tri[1]] == l && a.model.labels[tri[2]] == l) groups[l].push_back(tri);
  }
  for (const auto& [l, tris] : groups) {
    // The size test has to come before the cast to eight bits: label 267 would otherwise wrap to
    // 11 and pass as a tooth.
    if (l > 255 || !Fdi::is_valid(l)) continue;
    const Fdi t = *Fdi::try_from(static_cast<uint8_t>(l));
    // A stored crown wins over the piece cut from the model.
    if (a.crowns.contains(t)) continue;
    // Maps model vertex numbers to numbers in the new mesh, so that shared corners stay shared.
    // Triangles {40, 7, 12} and {7, 12, 90} become {0, 1, 2} and {1, 2, 3}, with four vertices in
    // all.
    std::map<uint32_t, uint32_t> index;
    std::vector<qv_mesh::Vec3f> v;
    std::vector<qv_mesh::Face> f;
    for (const auto& tri : tris) {
      qv_mesh::Face face{};
      for (int k = 0; k < 3; ++k) {
        // The size of v is read before the vertex is pushed, so it is the index that vertex will
        // get. For a known vertex emplace changes nothing and returns the earlier index.
        auto [it, fresh] = index.emplace(tri[k], static_cast<uint32_t>(v.size()));
        if (fresh) {
          const Vec3& p = world[tri[k]];
          v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        }
        face[k] = it->second;
      }
      f.push_back(face);
    }
    a.crowns.emplace(t, qv_mesh::TriMesh(std::move(v), std::move(f)));
  }
  if (auto it = s.aligner_end.find(role_of(arch)); it != s.aligner_end.end()) a.end = it->second;
  return a;
}

// Gives the motion of each tooth from rest at a stage, in case coordinates. Poses carry forward: a
// tooth posed in stages 2 and 5 has the pose of 2 at stage 4, and that of 5 from stage 5 on. This
// is also why a stage number past the last one of an arch gives its final poses.
std::map<Fdi, Mat4> stage_deltas(const AlignersState& s, Arch arch, uint32_t stage) {
  std::vector<const qva_model::Stage*> upto;
  for (const auto& st : s.stages)
    if (st.index <= stage) upto.push_back(&st);
  // The loop below lets later entries overwrite earlier ones, so the order must be by index,
  // whatever order the stages are stored in. Being stable, the sort lets the last stored of two
  // stages with one index win.
  std::stable_sort(upto.begin(), upto.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
  std::map<Fdi, qv_case::Pose> poses;
  for (const auto* st : upto)
    for (const auto& [t, p] : st->poses)
      if (tooth_in(t, arch)) poses[t] = p;
  std::map<Fdi, Mat4> out;
  for (const auto& [t, p] : poses) {
    const auto f = s.tooth_frames.find(t);
    // Without a frame there is no rest pose to relate the pose to; the tooth is left out and so
    // stays where it is.
    if (f == s.tooth_frames.end()) continue;
    out.emplace(t, qva_algo::staging::world_delta(qva_algo::teeth::rest_pose(f->second), p).to_mat4());
  }
  return out;
}

// Puts one arch in the position given by the deltas. All points come out in the arch's own model
// frame, so the samples of two arches can only be compared through the relation of their frames.
Placed place(const ArchCase& a, const std::map<Fdi, Mat4>& deltas, const std::vector<qva_model::Ramp>& ramps,
             bool with_ramps) {
  Placed out;
  for (const auto& [label, idx] : a.model.crowns) {
    if (label > 255 || !Fdi::is_valid(label)) continue;
    const Fdi t = *Fdi::try_from(static_cast<uint8_t>(label));
    std::vector<Vec3> points;
    points.reserve(idx.size());
    for (uint32_t i : idx) points.push_back(a.model.vertices[i]);
    // Read from right to left: model frame to case coordinates, the motion of the tooth there,
    // then back to the model frame. With an identity delta the points stay in place, up to
    // rounding.
    const Mat4 m = occ::mul4(a.inverse, occ::mul4(delta_or_identity(deltas, t), a.model.frame));
    // The cells are formed from the resting points and moved afterwards, so a tooth keeps the same
    // set of cells at every stage.
    std::vector<Vec3> cells = occlusal::crown_cells(points, 0.2);
    for (auto& c : cells) c = occ::apply_point(m, c);
    out.crown_cells.insert(out.crown_cells.end(), cells.begin(), cells.end());
    // Labels run parallel to the cells: entry i names the tooth of crown_cells[i]. Both appends
    // must come before cells is moved into cells_by_tooth.
    out.cell_labels.insert(out.cell_labels.end(), cells.size(), Label{label});
    if (covered(t, a.end)) out.covered.push_back(label);
    out.cells_by_tooth[label] = std::move(cells);
  }
  std::vector<qv_mesh::TriMesh> moved;
  for (const auto& [t, mesh] : a.crowns) {
    // The crown meshes are already in case coordinates, so the step through the model frame that
    // the cells needed falls away here.
    const Mat4 c = occ::mul4(a.inverse, delta_or_identity(deltas, t));
    // Kept for the ramps, which are attached to a tooth and follow it with the same matrix.
    out.crown_matrices.emplace(t, c);
    qv_mesh::TriMesh m(occ::transform_positions(mesh.vertices, c), mesh.faces);
    moved.push_back(std::move(m));
  }
  // Takes the cells of the whole arch, so it has to wait until the loop over the crowns of the
  // model is done.
  auto mp = occlusal::model_points(moved, out.crown_cells, out.cell_labels);
  out.model_points = std::move(mp.points);
  out.model_labels = std::move(mp.labels);
  if (with_ramps) {
    const auto solids = qva_algo::ramps::solids(ramps_of(ramps, a.arch), out.crown_matrices);
    auto pts = qva_algo::ramps::points(solids);
    out.ramp_points = std::move(pts.vertices);
    out.ramp_labels.assign(pts.fdi.begin(), pts.fdi.end());
  }
  return out;
}

// Loads both arches or fails. The lower arch is read first, so its error is the one reported when
// both fail.
CommandResult<Pair> pair(const CaseState& state) {
  auto s = occlusion::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  auto lower = arch_case(state, *s, Arch::Lower);
  if (!lower) return std::unexpected(lower.error());
  auto upper = arch_case(state, *s, Arch::Upper);
  if (!upper) return std::unexpected(upper.error());
  // The state is moved out only now, because both arch_case calls read it.
  return Pair{std::move(*s), std::move(*lower), std::move(*upper)};
}

// The highest index, not the number of entries; 0 when there are no stages.
uint32_t n_stages(const AlignersState& s) {
  uint32_t n = 0;
  for (const auto& st : s.stages) n = std::max(n, st.index);
  return n;
}

// The occlusal settings are passed separately, so that run_bite can compute with requested values
// that are not stored yet.
occlusal::ShapingParams shaping_of(const AlignersState& s, const qva_model::OcclusalSettings& occlusal) {
  occlusal::ShapingParams p;
  p.clearance_mm = s.settings.clearance_mm;
  p.shell_thickness_mm = s.settings.shell_thickness_mm;
  p.closing_radius_mm = s.trim.mode == qva_model::TrimMode::Smooth ? 0.8 : 0.3;
  p.occlusal = occlusal;
  return p;
}

// Fails only when the aligners data cannot be read. An arch that cannot be loaded is left empty
// instead, and the other one still answers ramps() and covered().
CommandResult<StageBite> StageBite::create(const CaseState& state) {
  auto s = occlusion::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  StageBite b;
  b.state_ = std::move(*s);
  // A registered bite, a bite report or a single stored ramp each count as the bite being set.
  const bool bite_set = b.state_.bite_registered || b.state_.bite_report.has_value() ||
                        !b.state_.aligner_bite.ramps.ramps.empty();
  // The comparison relies on the order of the BiteUse values: anything ranked at or above
  // BothArches loads the arches.
  if (qva_model::bite_use(state.case_, bite_set) >= qva_model::BiteUse::BothArches) {
    if (auto l = arch_case(state, b.state_, Arch::Lower)) b.lower_ = std::move(*l);
    if (auto u = arch_case(state, b.state_, Arch::Upper)) b.upper_ = std::move(*u);
  }
  if (b.lower_ && b.upper_) b.relation_ = occ::relation(b.lower_->model.frame, b.upper_->model.frame);
  b.shaping_ = shaping_of(b.state_, b.state_.aligner_bite.occlusal);
  return b;
}

// Places both arches afresh on each call; nothing is cached. No value comes back when an arch or
// the relation is absent, and also when the algorithm reports an error, so callers cannot tell
// these apart. run_bite keeps the error message.
std::optional<occlusal::Bite> StageBite::bite(uint32_t lower_stage, uint32_t upper_stage) const {
  if (!lower_ || !upper_ || !relation_) return std::nullopt;
  const auto& r = state_.aligner_bite.ramps;
  const Placed lo = place(*lower_, stage_deltas(state_, Arch::Lower, lower_stage), r.ramps, r.enabled);
  const Placed up = place(*upper_, stage_deltas(state_, Arch::Upper, upper_stage), r.ramps, r.enabled);
  auto b = occlusal::bite(lo.samples(), up.samples(), *relation_, shaping_, {lower_stage, upper_stage});
  if (!b) return std::nullopt;
  // The success value is itself an optional, so a computation that found no bite passes on as
  // empty.
  return std::move(*b);
}

std::vector<qva_algo::ramps::RampSolid> StageBite::ramps(Arch arch, uint32_t stage) const {
  const auto& a = of(arch);
  if (!a || !state_.aligner_bite.ramps.enabled) return {};
  const auto mine = ramps_of(state_.aligner_bite.ramps.ramps, arch);
  if (mine.empty()) return {};
  // Only the crown matrices are wanted, so the arch is placed without ramp samples.
  const Placed p = place(*a, stage_deltas(state_, arch, stage), {}, false);
  return qva_algo::ramps::solids(mine, p.crown_matrices);
}

std::vector<Label> StageBite::covered(Arch arch) const {
  const auto& a = of(arch);
  std::vector<Label> out;
  if (!a) return out;
  // The qualified name is needed: inside this method a plain `covered` would find the member
  // function and not the free one.
  for (const auto& [t, _] : a->crowns)
    if (ramps::covered(t, a->end)) out.push_back(t.get());
  return out;
}

// --- bite with aligners -------------------------------------------------------------

CommandResult<qva_model::OcclusalSettings> BiteParams::settings(const qva_model::OcclusalSettings& stored) const {
  // Lays the given parameters over a copy of the stored settings. The first value out of range
  // ends with an error and the copy is discarded, so the settings are taken over as a whole or not
  // at all.
  qva_model::OcclusalSettings o = stored;
  // The cast maps by number, so the parameter enum and the model enum must keep the same values;
  // the same holds for `closing` below.
  if (mode) o.mode = static_cast<qva_model::OcclusalMode>(*mode);
  if (equilibrate) o.equilibrate = *equilibrate;
  // Each row ties a parameter to its limits and to the member of `o` it fills. The references
  // point at this object and at the local copy, so the table must not outlive the call. A
  // min_thickness_mm of 0.2 is refused against 0.3 to 1.5; exactly 0.3 passes.
  struct Check {
    std::string_view name;
    const std::optional<double>& value;
    double lo, hi;
    double& target;
  };
  const Check checks[] = {
      {"thickness_mm", thickness_mm, 0.3, 2.0, o.thickness_mm},
      {"min_thickness_mm", min_thickness_mm, 0.3, 1.5, o.min_thickness_mm},
      {"opening_target_mm", opening_target_mm, 0.0, 5.0, o.opening_target_mm},
      {"hinge_posterior_mm", hinge_posterior_mm, 40.0, 120.0, o.hinge_posterior_mm},
      {"hinge_height_mm", hinge_height_mm, 0.0, 80.0, o.hinge_height_mm},
      {"equilibrate_max_mm", equilibrate_max_mm, 0.05, 1.0, o.equilibrate_max_mm},
  };
  for (const auto& c : checks) {
    if (!c.value) continue;
    if (!in_range(*c.value, c.lo, c.hi)) return std::unexpected(range_error(c.name, c.lo, c.hi, ""));
    c.target = *c.value;
  }
  if (closing) o.closing = static_cast<qva_model::BiteClosing>(*closing);
  if (equilibrate_teeth_per_side) {
    if (*equilibrate_teeth_per_side < 1 || *equilibrate_teeth_per_side > 6)
      return std::unexpected(CommandError::invalid("equilibrate_teeth_per_side must be between 1 and 6"));
    o.equilibrate_teeth_per_side = *equilibrate_teeth_per_side;
  }
  return o;
}

// Computes the bite at one stage and reports it, by default also keeping the settings used. With
// save false the settings serve for this run only.
CommandResult<RunOutput> run_bite(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<BiteParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // A case that one_arch answers for ends here with that answer, before pair() would demand both
  // arches.
  if (auto one = occlusion::one_arch(state)) return std::move(*one);
  auto pr = pair(state);
  if (!pr) return std::unexpected(pr.error());
  const AlignersState& s = pr->state;
  auto settings = p->settings(s.aligner_bite.occlusal);
  if (!settings) return std::unexpected(settings.error());
  const uint32_t n = n_stages(s);
  // Both arches are given the highest index of the whole plan. An arch whose own stages end
  // earlier keeps its last poses through stage_deltas.
  const auto [a, b] = occlusal::stage_pair(p->stage, n, n);
  const auto& r = s.aligner_bite.ramps;
  const Placed lo = place(pr->lower, stage_deltas(s, Arch::Lower, a), r.ramps, r.enabled);
  const Placed up = place(pr->upper, stage_deltas(s, Arch::Upper, b), r.ramps, r.enabled);
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  const Mat4 relation = occ::relation(pr->lower.model.frame, pr->upper.model.frame);
  auto bite = occlusal::bite(lo.samples(), up.samples(), relation, shaping_of(s, *settings), {a, b});
  // Two levels are unwrapped: the outer one holds an error of the computation, the inner one is
  // empty when there was nothing to compute with.
  if (!bite) return std::unexpected(CommandError::invalid(bite.error().message()));
  if (!*bite) return std::unexpected(CommandError::invalid("the arches have no crown points"));
  // The list of gaps can be empty. The smallest gap is then reported as null, as min_element would
  // return the end iterator, which must not be dereferenced.
  const auto contacts = occlusal::contact_points(**bite);
  auto out = qv_json::to_value((*bite)->report);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  (*out)["contacts"] = contacts.points.size();
  (*out)["contact_gap_min_mm"] =
      contacts.gaps.empty() ? Value() : Value(*std::min_element(contacts.gaps.begin(), contacts.gaps.end()));
  (*out)["ramps"] = r.enabled ? r.ramps.size() : size_t{0};
  (*out)["excluded_nodes"] = (*bite)->outside_cells;
  // A new state is built only if the settings really differ; otherwise the one given goes back
  // unchanged.
  if (p->save.value_or(true) && !(*settings == s.aligner_bite.occlusal)) {
    AlignersState next_state = s;
    next_state.aligner_bite.occlusal = *settings;
    CaseState next = state;
    next.set_module(std::string(qva_model::kAlignersModuleId),
                    qv_case::ModuleState::make<AlignersState>(std::move(next_state)));
    return RunOutput{std::move(next), std::move(*out)};
  }
  return RunOutput{state, std::move(*out)};
}

// --- ramps ---------------------------------------------------------------------------

Value ramp_json(const qva_model::Ramp& r) {
  // Reports the position only; the rotation stays in the stored ramp. Any kind other than Manual
  // reads as "auto".
  Value out = Value::object();
  out["tooth"] = r.fdi.get();
  out["kind"] = r.kind == qva_model::RampKind::Manual ? "manual" : "auto";
  out["position"] = Value::array({r.pose.t[0], r.pose.t[1], r.pose.t[2]});
  out["size_mm"] = Value::array({r.size_mm[0], r.size_mm[1], r.size_mm[2]});
  return out;
}

// Works on a local copy of the aligners data: settings first, then the action, then the on/off
// switch, and at the end the copy is stored, also when nothing changed.
CommandResult<RunOutput> run_ramps(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<RampParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (auto one = occlusion::one_arch(state)) return std::move(*one);
  struct Size {
    std::string_view name;
    const std::optional<double>& value;
    double lo, hi;
  };
  // Checked before the case data is read and before any setting is written, so one bad size leaves
  // the others unapplied too.
  const Size sizes[] = {{"width_mm", p->width_mm, 0.5, 8.0},
                        {"depth_mm", p->depth_mm, 0.5, 6.0},
                        {"height_mm", p->height_mm, 0.2, 4.0},
                        {"overbite_min_mm", p->overbite_min_mm, 1.0, 8.0}};
  for (const auto& c : sizes)
    if (c.value && !in_range(*c.value, c.lo, c.hi)) return std::unexpected(range_error(c.name, c.lo, c.hi, " mm"));
  auto data = occlusion::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  // A reference into s, so edits through it land in what is stored at the end. It must not be used
  // after s is moved into the new state.
  qva_model::RampSettings& rs = s.aligner_bite.ramps;
  // Sizes given here become the stored defaults for new ramps. Ramps already placed keep their own
  // size_mm.
  if (p->width_mm) rs.width_mm = *p->width_mm;
  if (p->depth_mm) rs.depth_mm = *p->depth_mm;
  if (p->height_mm) rs.height_mm = *p->height_mm;
  if (p->overbite_min_mm) rs.overbite_min_mm = *p->overbite_min_mm;
  std::optional<Fdi> tooth;
  // An invalid number is refused for every action, even those that do not use the tooth.
  if (p->tooth) {
    auto t = Fdi::try_from(*p->tooth);
    if (!t) return std::unexpected(CommandError::invalid(t.error().message()));
    tooth = *t;
  }

  Value out = Value::object();
  switch (p->action) {
    case RampAction::Propose: {
      auto pr = pair(state);
      if (!pr) return std::unexpected(pr.error());
      const uint32_t n = n_stages(s);
      const auto [a, b] = occlusal::stage_pair(p->stage, n, n);
      const auto upper_deltas = stage_deltas(s, Arch::Upper, b);
      // Both arches are placed without ramps, so the ones already stored do not influence the
      // proposal.
      const Placed lo = place(pr->lower, stage_deltas(s, Arch::Lower, a), {}, false);
      const Placed up = place(pr->upper, upper_deltas, {}, false);
      std::map<int, qva_algo::ramps::ProposeTooth> teeth;
      // The entries point at meshes owned by `pr`, which therefore has to stay alive until
      // propose() has returned.
      for (const auto& [t, mesh] : pr->upper.crowns)
        teeth[t.get()] = {&mesh, occ::mul4(pr->upper.inverse, delta_or_identity(upper_deltas, t))};
      std::map<int, qva_algo::ramps::Points> lower_cells, upper_cells;
      for (const auto& [l, c] : lo.cells_by_tooth) lower_cells[static_cast<int>(l)] = c;
      for (const auto& [l, c] : up.cells_by_tooth) upper_cells[static_cast<int>(l)] = c;
      const std::vector<int> covered(up.covered.begin(), up.covered.end());
      const Mat4 relation = occ::relation(pr->lower.model.frame, pr->upper.model.frame);
      const auto proposal = qva_algo::ramps::propose(lower_cells, upper_cells, teeth, covered, relation,
                                                     s.settings.clearance_mm, s.settings.shell_thickness_mm, rs);
      // Rounded to hundredths for the report: 3.456 becomes 3.46. Without a measured overbite the
      // value is null.
      out["overbite_mm"] = proposal.overbite_mm ? Value(std::round(*proposal.overbite_mm * 100.0) / 100.0) : Value();
      out["reason"] = proposal.reason;
      out["stages"] = Value::array({a, b});
      // An empty proposal leaves earlier ramps and the switch as they were, and only the reason
      // tells why. Otherwise the old automatic ramps go before the new ones are added, since
      // erasing afterwards would also take new ones of that kind. Manual ramps stay.
      if (!proposal.ramps.empty()) {
        std::erase_if(rs.ramps, [](const auto& r) { return r.kind == qva_model::RampKind::Auto; });
        Value proposed = Value::array();
        for (const auto& r : proposal.ramps) {
          rs.ramps.push_back(r);
          proposed.push_back(ramp_json(r));
        }
        rs.enabled = true;
        out["proposed"] = std::move(proposed);
      }
      break;
    }
    case RampAction::Add: {
      if (!tooth || !p->point || !p->normal)
        return std::unexpected(CommandError::invalid("add needs tooth, point and normal"));
      const auto& nv = *p->normal;
      // Written as a negated >= so that a normal containing NaN is refused as well.
      if (!(std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]) >= 1e-9))
        return std::unexpected(CommandError::invalid("the normal must not be zero"));
      auto pr = pair(state);
      if (!pr) return std::unexpected(pr.error());
      // The tooth may have a stored crown or one cut from the model; arch_case puts both in the
      // same map.
      const ArchCase& own = tooth->is_upper() ? pr->upper : pr->lower;
      if (!own.crowns.contains(*tooth))
        return std::unexpected(
            CommandError::invalid("the tooth " + std::to_string(tooth->get()) + " has no crown in the case"));
      // No stage motion enters here: point and normal belong to the tooth at rest, and `stage` has
      // no effect on `add`.
      const auto ramp = qva_algo::ramps::manual_ramp(*tooth, *p->point, nv, {rs.width_mm, rs.depth_mm, rs.height_mm},
                                                     s.settings.clearance_mm, s.settings.shell_thickness_mm);
      // The ramp is appended, so a tooth can carry several.
      rs.ramps.push_back(ramp);
      rs.enabled = true;
      out["added"] = ramp_json(ramp);
      break;
    }
    case RampAction::Remove: {
      // Takes ramps of both kinds. A tooth without ramps gives a count of 0 and no error, and the
      // on/off switch is not touched.
      const size_t before = rs.ramps.size();
      if (tooth)
        std::erase_if(rs.ramps, [&](const auto& r) { return r.fdi == *tooth; });
      else
        rs.ramps.clear();
      out["removed"] = before - rs.ramps.size();
      break;
    }
    case RampAction::Set: break;
  }
  // Comes after the action so that an explicit value wins: `add` with enabled false stores the
  // ramp but leaves the ramps off.
  if (p->enabled) rs.enabled = *p->enabled;
  out["enabled"] = rs.enabled;
  Value list = Value::array();
  // Collects each tooth once, in ascending order: two ramps on 21 and one on 11 give three entries
  // in `ramps`, but 11 and 21 in `teeth`.
  std::set<unsigned> distinct;
  for (const auto& r : rs.ramps) {
    list.push_back(ramp_json(r));
    distinct.insert(r.fdi.get());
  }
  out["ramps"] = std::move(list);
  Value teeth = Value::array();
  for (unsigned t : distinct) teeth.push_back(t);
  out["teeth"] = std::move(teeth);
  CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::ramps
