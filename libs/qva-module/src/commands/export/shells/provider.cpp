/*
 * Builds the models, aligners and passive aligners of an export on demand, one mesh for each call.
 * `ShellProvider::make` refuses bad trim settings, prepares both arches and the bite, and hands
 * everything to `Impl`. An aligner then passes through wall grid, shell, ramps, occlusal cutter,
 * trim, reduction and stamp in the arch frame, and is moved back at the end. Calls may overlap on
 * several threads, so the bites, notes, reaches and passive bases they share sit behind locks or
 * once flags. `notes` and `reach` return what the builds so far have left, so they are of use
 * after the builds.
 */
#include "qva_module/commands/export/shells/provider.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <tuple>

#include "qv_geom/sdf/grid.hpp"
#include "qv_jobs/parallel.hpp"  // also oneTBB's task arena
#include "qva_algo/aligner_bite/occlusal/shaping.hpp"
#include "qva_algo/export/plan.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/ramps/ramps.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/shell/bridge/cache.hpp"
#include "qva_algo/shell/build.hpp"
#include "qva_algo/shell/grids.hpp"
#include "qva_algo/shell/reduce.hpp"
#include "qva_algo/stamp/params.hpp"
#include "qva_algo/stamp/stamp.hpp"
#include "qva_algo/trim/cut/build.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_algo/trim/cut/pipeline.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_module/commands/bite/ramps.hpp"
#include "qva_module/commands/export/shells/steps.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/shell.hpp"
#include "qva_module/commands/stamp.hpp"

namespace qva_module::commands::export_::shells {

namespace {

namespace xp = qva_algo::export_;
namespace sh = qva_algo::shell;
namespace tr = qva_algo::trim;
namespace occ = qva_algo::aligner_bite::occlusal;
namespace pc = qva_algo::printcheck;
using qv_geom::sdf::SdfGrid;
using qv_mesh::TriMesh;
using xp::ExportError;
using xp::Note;
using xp::NoteArg;
using Key = std::pair<Arch, uint32_t>;

std::string arch_text(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Gives texts such as "trim of the upper aligner 3: ..." so that a failure names its step, arch
// and stage.
ExportError step_error(std::string_view step, Arch arch, uint32_t stage, const std::string& text) {
  return ExportError::build(std::string(step) + " of the " + arch_text(arch) + " aligner " + std::to_string(stage) +
                            ": " + text);
}

void append(TriMesh& into, const TriMesh& m) {
  // Taken before the insert: the faces of `m` count from zero and must be shifted past the
  // vertices already there. After four vertices, face {0, 1, 2} becomes {4, 5, 6}. Vertices at
  // equal positions are not merged.
  const auto base = uint32_t(into.vertices.size());
  into.vertices.insert(into.vertices.end(), m.vertices.begin(), m.vertices.end());
  for (const auto& f : m.faces) into.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

// Self-intersections are counted every time because `defects_of` reads them. The build plate is
// left unset, as none of the checks here looks at the fit.
pc::CheckOptions check_options(std::optional<double> min_thickness) {
  pc::CheckOptions o;
  o.self_intersections = true;
  o.min_thickness_mm = min_thickness;
  o.thickness_samples = 20000;
  o.build_plate_mm = std::nullopt;
  return o;
}

Defects defects_of(const pc::PrintCheck& c) { return {c.self_intersections, c.degenerate}; }

Mat4 mul(const Mat4& a, const Mat4& b) { return sh::compose(a, b); }

// A build that throws (out of memory inside a grid, say) fails its mesh
// instead of leaving the export's worker thread.
template <class F>
MeshOutcome guarded(F&& build) {
  // `std::bad_alloc` must be caught before `std::exception`, its base class, to get its own text.
  // The last handler takes thrown objects of other types.
  try {
    return build();
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::build("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(ExportError::build(e.what()));
  } catch (...) {
    return std::unexpected(ExportError::build("an unknown failure"));
  }
}

// Every vertex through `m`.
TriMesh all_through(const Mat4& m, const TriMesh& s) { return rigid(m, s); }

// Tells the share of a mesh done when a step ends; the shares are those of
// the steps' times on the sample case at draft quality.
void tell(const xp::PartProgress* p, float share) {
  // Both tests are needed: builds without progress pass a null pointer, and the callback pointed
  // to may itself be empty.
  if (p && *p) (*p)(share);
}

}  // namespace

// `notes` sorts with this order and then drops equal neighbours. A field that tells two notes
// apart must therefore be compared here, or equal notes could end up separated and stay in the
// list twice.
bool note_before(const Note& a, const Note& b) {
  return std::tie(a.arch, a.stage, a.on_aligner, a.passive, a.key, a.args) <
         std::tie(b.arch, b.stage, b.on_aligner, b.passive, b.key, b.args);
}

// The unstamped base of the passive aligners of an arch, in the arch frame.
struct PassiveBase {
  TriMesh mesh;
  // Empty when the reduction ran without its check; `stamped` then counts the defects itself once
  // it needs them.
  std::optional<Defects> defects;
  std::vector<qva_algo::stamp::ToothSite> sites;
};

// What all builds share. `make` fills the plain members before the provider is handed out and the
// builds just read them; what the const build methods write is mutable with a mutex of its own, or
// filled once through a `BiteCell`.
struct ShellProvider::Impl {
  // Held by reference, like the aligner state below: both must outlive the provider. The series
  // are copied, but the gum pointers inside them still lead to the caller's data.
  const qv_case::CaseState& case_state;
  const qva_model::AlignersState& state;
  std::vector<xp::ArchSeries> series;
  Options options;
  std::map<Arch, shell::ArchPrint> arch_prints;
  std::optional<ramps::StageBite> stage_bite;
  sh::Params model_params;
  tr::Params trim_params;
  sh::Design shell_settings;
  bool smooth = false;
  double recess_mm = 0.0;
  double closing_mm = 0.3;
  // Number of active stages of each arch, used as the number of its last active aligner. Higher
  // aligner numbers are passive.
  std::map<Arch, uint32_t> last;
  bool bite_requested = false;

  // Filled once each: the first caller of a stage computes its bite, the
  // others of that stage wait for it.
  struct BiteCell {
    std::once_flag once;
    std::shared_ptr<const occ::Bite> bite;
  };
  // Behind pointers because a `std::once_flag` can be neither copied nor moved, which a vector
  // needs to grow.
  std::vector<std::unique_ptr<BiteCell>> bites;

  mutable std::mutex notes_mu;
  mutable std::vector<Note> collected;
  mutable std::mutex reach_mu;
  mutable std::map<Key, xp::Reach> reaches;
  mutable std::mutex base_mu;
  // Filled by `build_aligner` for the last stage of an arch when stamping is on, and read by
  // `passive` through `base_of`.
  mutable std::map<Key, std::shared_ptr<const PassiveBase>> passive_bases;
  // One build of each passive base by `passive`, however many ask for it.
  struct BaseCell {
    // Held during the whole build, which is what makes other callers wait. `done` records that a
    // build was tried, and `error` keeps its failure for later passive callers; the base itself
    // goes to `passive_bases`.
    std::mutex mu;
    bool done = false;
    std::optional<ExportError> error;
  };
  mutable std::mutex base_cells_mu;
  mutable std::map<Key, std::shared_ptr<BaseCell>> base_cells;
  // A stage's model and aligner take the same contact bridges, and a pair
  // of teeth that stay put takes the same bridges at every stage.
  mutable sh::bridge::PairCache bridges;

  Impl(const qv_case::CaseState& c, const qva_model::AlignersState& s, const std::vector<xp::ArchSeries>& in)
      : case_state(c), state(s), series(in) {}

  bool cancelled() const { return options.cancel.is_cancelled(); }
  uint32_t last_of(Arch a) const {
    auto it = last.find(a);
    return it == last.end() ? 0 : it->second;
  }
  // Null for an arch that is not in the series; the builds then return no mesh instead of an
  // error.
  const shell::ArchPrint* print_of(Arch a) const {
    auto it = arch_prints.find(a);
    return it == arch_prints.end() ? nullptr : &it->second;
  }
  const ramps::ArchCase* placed(Arch a) const {
    if (!stage_bite) return nullptr;
    const auto& c = a == Arch::Upper ? stage_bite->upper() : stage_bite->lower();
    return c ? &*c : nullptr;
  }

  void note(std::optional<Arch> arch, std::optional<uint32_t> stage, bool aligner, std::string key,
            std::vector<NoteArg> args) const {
    Note n;
    n.key = std::move(key);
    n.args = std::move(args);
    n.arch = arch;
    n.stage = stage;
    n.on_aligner = aligner;
    // With a last stage of 12, a note on aligner 13 is passive and one on aligner 12 is not. Notes
    // on models, or without arch or stage, are not passive.
    n.passive = aligner && arch && stage && *stage > last_of(*arch);
    std::lock_guard lock(notes_mu);
    collected.push_back(std::move(n));
  }

  std::shared_ptr<const occ::Bite> bite_at(uint32_t s) const {
    if (!stage_bite || s >= bites.size()) return nullptr;
    BiteCell& cell = *bites[s];
    // Isolated: while it waits inside, this thread must not take up another
    // task that asks for the same stage's bite.
    std::call_once(cell.once, [&] {
      tbb::this_task_arena::isolate([&] {
        // An arch that has finished stays at its last stage while the other goes on: with 8 lower
        // and 12 upper stages, stage 10 takes the bite of lower 8 and upper 10.
        const uint32_t lo = std::min(s, last_of(Arch::Lower)), up = std::min(s, last_of(Arch::Upper));
        // When no bite comes out, the cell keeps its null pointer and the stage is not tried
        // again. An exception leaves the flag unset, so the next caller does try.
        if (auto b = stage_bite->bite(lo, up)) cell.bite = std::make_shared<const occ::Bite>(std::move(*b));
      });
    });
    return cell.bite;
  }

  std::optional<tr::model::ModelParts> trim_parts(Arch arch, const shell::StageGeometry& g, const Mat4& to_arch,
                                                  std::span<const TriMesh> extra,
                                                  const std::optional<std::set<Fdi>>& covered) const {
    // Deforms the arch's scan to the stage, moves it to the arch frame and splits it by its labels
    // into teeth and gum. Returns none when the arch has no series or the split fails: a model
    // then goes out unstamped, and an aligner is not made.
    const xp::ArchSeries* entry = nullptr;
    for (const auto& s : series)
      if (s.arch == arch) {
        entry = &s;
        break;
      }
    if (!entry) return std::nullopt;
    const TriMesh scan = xp::deform_series(*entry, g.deltas);
    std::vector<Vec3> points;
    points.reserve(scan.vertices.size());
    for (const auto& v : scan.vertices) points.push_back(apply_point(to_arch, {double(v[0]), double(v[1]), double(v[2])}));
    const auto axes = trim_axes(g.fdis, g.deltas, to_arch, state.tooth_frames);
    auto parts = tr::model::parts(points, scan.faces, entry->labels, axes, covered);
    if (!parts) return std::nullopt;
    std::optional<tr::model::ModelParts> out(std::move(*parts));
    // `extra` holds the crowns in the order of `g.fdis`, so the two are paired by index, up to the
    // shorter one. With no crowns the teeth keep their scan points.
    const size_t n = std::min(extra.size(), g.fdis.size());
    for (auto& t : out->teeth)
      for (size_t i = 0; i < n; ++i)
        if (g.fdis[i] == t.fdi) {
          // The crown replaces the scan points of its tooth, so the later steps work with the
          // closed tooth from which the aligner is built.
          t.points.clear();
          t.points.reserve(extra[i].vertices.size());
          for (const auto& v : extra[i].vertices) t.points.push_back({double(v[0]), double(v[1]), double(v[2])});
          break;
        }
    TriMesh merged;
    for (const auto& e : extra) append(merged, e);
    out->crown_mesh = std::move(merged);
    return out;
  }

  // None with a note when the stamp cannot be made; else (stamped mesh in
  // the arch frame, finished mesh).
  template <class Finish>
  std::optional<std::pair<TriMesh, TriMesh>> stamped(const TriMesh& m, std::optional<Defects> defects,
                                                     const Finish& finish, Arch arch, uint32_t number, bool passive,
                                                     qva_algo::stamp::Kind kind,
                                                     const std::vector<qva_algo::stamp::ToothSite>& sites) const {
    const bool on_aligner = kind == qva_algo::stamp::Kind::Shell;
    auto params = stamp::case_stamp_params(state.settings.stamp, qv_json::Value::object());
    if (!params) {
      note(arch, number, on_aligner, "rpt-note-stamp", NoteArg::text_args(params.error().message()));
      return std::nullopt;
    }
    qva_algo::stamp::Params p = std::move(*params);
    p.code = qva_algo::stamp::clean_code(options.code);
    // An aligner with a start date of its own gets that one, the others the common date of the
    // export.
    const auto sd = options.start_dates.find({arch, number});
    p.date = (sd == options.start_dates.end() ? options.date : sd->second).to_iso();
    p.number = number;
    p.passive = passive;
    p.kind = kind;
    // The clearance between teeth and wall exists for aligners alone; a model gets zero.
    p.clearance = on_aligner ? shell_settings.clearance_mm : 0.0;

    qva_algo::stamp::Input in;
    in.sites = sites;
    in.mesh = &m;
    // Not null here: `model`, `build_aligner` and `passive` all return earlier when the arch has
    // no print.
    const auto* ap = print_of(arch);
    std::set<uint8_t> teeth;
    for (Fdi t : ap->covered()) teeth.insert(t.get());
    in.teeth = std::move(teeth);
    in.arch = arch;

    const pc::CheckOptions opts = check_options(std::nullopt);
    std::optional<Defects> base = defects;
    const auto count = [&](const TriMesh& x) { return defects_of(pc::check(x, opts)); };
    // The stamp changes a patch of the mesh: each candidate is checked again
    // only around it, against the finished mesh it started from.
    std::optional<TriMesh> before;
    const qva_algo::stamp::Check check = [&](const TriMesh& c) -> std::optional<std::string> {
      // The finished mesh and its defects are worked out at the first candidate and kept for the
      // next ones. A caller that passes `defects` saves the full count.
      if (!before) before = finish(m);
      if (!base) base = count(*before);
      return fold_check(*base, defects_after_change(*before, *base, finish(c), count));
    };
    auto r = qva_algo::stamp::run_checked(in, p, check);
    if (!r) {
      note(arch, number, on_aligner, "rpt-note-stamp", NoteArg::text_args(r.error().message()));
      return std::nullopt;
    }
    // A result can also be a text saying why there is no stamp. It becomes a note, and the caller
    // goes on with the unstamped mesh.
    if (auto* why = std::get_if<std::string>(&*r)) {
      note(arch, number, on_aligner, "rpt-note-stamp", NoteArg::text_args(*why));
      return std::nullopt;
    }
    TriMesh s = std::move(std::get<std::unique_ptr<qva_algo::stamp::Stamped>>(*r)->mesh);
    TriMesh f = finish(s);
    // Both forms are returned because `build_aligner` measures the reach in the arch frame but
    // hands out the finished mesh.
    return std::pair{std::move(s), std::move(f)};
  }

  std::expected<std::pair<TriMesh, std::optional<Defects>>, ExportError> reduce_checked(const TriMesh& m,
                                                                                       const Mat4& back, Arch arch,
                                                                                       uint32_t stage) const {
    // Reduces `m` within the tolerance, and with `check` on accepts the result when it is no worse
    // than `m`. Meshes are checked after the move by `back`, as they will be written, but returned
    // in the arch frame. When no attempt passes, `m` comes back unreduced with a note; that is a
    // valid outcome, not an error.
    const double t = options.tolerance_mm;
    // A tolerance of zero, a negative one or NaN turns the reduction off. The missing defects tell
    // the caller that nothing was counted.
    if (!(t > 0.0)) return std::pair{m, std::optional<Defects>()};
    if (!options.check) {
      auto r = sh::reduce_to(m, t, back);
      if (!r) return std::unexpected(step_error("reduction", arch, stage, r.error().message()));
      return std::pair{std::move(*r), std::optional<Defects>()};
    }
    const pc::CheckOptions opts = check_options(0.3);
    const pc::PrintCheck base = pc::check(all_through(back, m), opts);
    // The wall may not fall under 0.3 mm, unless it was thinner before: a base of 0.25 mm sets the
    // limit at 0.25, a base of 0.5 mm leaves it at 0.3. The 1e-9 absorbs rounding.
    const double limit = base.min_thickness_mm ? std::min(*base.min_thickness_mm, 0.3) - 1e-9 : 0.3 - 1e-9;
    // The full tolerance first, then half of it: 0.05 mm is followed by 0.025 mm.
    for (double tol : {t, 0.5 * t}) {
      auto r = sh::reduce_to(m, tol, back);
      if (!r) return std::unexpected(step_error("reduction", arch, stage, r.error().message()));
      // An equal face count means nothing was removed, so a smaller tolerance is not worth a try.
      if (r->faces.size() == m.faces.size()) break;
      const pc::PrintCheck c = pc::check(all_through(back, *r), opts);
      // A mesh without crossings passes outright. One with crossings passes if the base was
      // counted too and had at least as many.
      const bool si_ok =
          !c.self_intersections || (base.self_intersections && *c.self_intersections <= *base.self_intersections);
      // The genus must be known for both or for neither, and be equal when known, so a reduction
      // that opens or closes a tunnel is refused.
      const bool genus_ok = c.genus.has_value() == base.genus.has_value() && (!c.genus || *c.genus == *base.genus);
      // No measured thickness counts as infinitely thick and does not block the reduction.
      const double thin = c.min_thickness_mm.value_or(std::numeric_limits<double>::infinity());
      if (si_ok && c.degenerate <= base.degenerate && genus_ok && c.boundary_edges == 0 && thin >= limit)
        return std::pair{std::move(*r), std::optional<Defects>(defects_of(c))};
    }
    note(arch, stage, true, "rpt-note-reduce", {NoteArg::micrometres(micrometres(t))});
    return std::pair{m, std::optional<Defects>(defects_of(base))};
  }

  // The model is built in the frame of its file and returned as it is when it gets no stamp. For
  // the stamp it goes to the arch frame and comes back. Without a print of the arch, or when the
  // run yields no model, there is no mesh and no error.
  MeshOutcome model(Arch arch, uint32_t stage, const xp::PartProgress* told = nullptr) const {
    const shell::ArchPrint* p = print_of(arch);
    if (!p) return std::nullopt;
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    const shell::StageGeometry g = p->stage(state.stages, stage);
    TriMesh model;
    bool clean = false;
    {
      // The inner scope frees the solids before the stamp needs memory of its own; the model and
      // its `clean` flag are taken out first.
      sh::ShellStage st = p->print_stage(g);
      st.bridges = &bridges;
      auto solids = sh::run(st, model_params, shell_settings, sh::Outputs{true, false, false});
      if (!solids) return std::unexpected(step_error("model", arch, stage, solids.error().message()));
      if (cancelled()) return std::unexpected(ExportError::cancelled());
      if (!solids->model) return std::nullopt;
      model = std::move(*solids->model);
      clean = solids->model_clean;
    }
    tell(told, 0.9f);
    // Stage 0 is the initial situation and goes out without a stamp, even with stamping on.
    if (stage == 0 || !options.stamp) return model;
    const Mat4& a = p->to_arch();
    auto parts = trim_parts(arch, g, a, {}, std::nullopt);
    if (!parts) return model;
    const auto sites = stamp_sites(parts->teeth, g.deltas, a, state.tooth_frames);
    // `q` is the model in the arch frame, kept beside `model`: `place_back` needs both to
    // recognise the vertices the stamp did not move.
    const TriMesh q = rigid(a, model);
    // The stamp may add no crossing to the model as it is written. Moved
    // into the arch frame its floats round, and on a fine model that alone
    // makes crossings: a baseline counted there let a stamp through with as
    // many crossings of its own.
    // A model its reduction found clean has neither, unless the check's weld
    // by position joins two of its vertices.
    const Defects d = clean && pc::weld(model.vertices, model.faces).positions.size() == model.vertices.size()
                          ? Defects{uint64_t{0}, 0}
                          : defects_of(pc::check(model, check_options(std::nullopt)));
    const Mat4 back = sh::rigid_inverse(a);
    // Vertices the stamp left in place keep the model's own bits.
    auto finish = [&](const TriMesh& s) { return place_back(s, q, model, back); };
    auto st = stamped(q, d, finish, arch, stage, false, qva_algo::stamp::Kind::Model, sites);
    // `stamped` has already left a note, so the plain model is returned without a further message.
    if (!st) return model;
    return std::move(st->second);
  }

  struct Grids {
    SdfGrid model;
    SdfGrid shell;
  };

  // What a stage's shell and its rebuilds with bars share: the model's parts.
  struct ShellBase {
    TriMesh parts;
  };

  std::expected<ShellBase, ExportError> shell_base(Arch arch, uint32_t stage, const shell::ArchPrint& p,
                                                   const shell::StageGeometry& g) const {
    sh::ShellStage st = p.print_stage(g);
    st.bridges = &bridges;
    // Tooth numbers and the recess go together: the smooth trim passes both, the other modes clear
    // the numbers and give a recess of zero.
    if (!smooth) st.fdis = {};
    auto parts = sh::model_parts_inset(st, 3.0, smooth ? recess_mm : 0.0);
    if (!parts) return std::unexpected(step_error("model", arch, stage, parts.error().message()));
    return ShellBase{std::move(*parts)};
  }

  std::expected<Grids, ExportError> shell_build(
      Arch arch, uint32_t stage, const shell::ArchPrint& p, const shell::StageGeometry& g, const ShellBase& base,
      std::span<const TriMesh> extra,
      const std::optional<std::pair<std::vector<qva_algo::ramps::RampSolid>, std::map<int, TriMesh>>>& ramp_in,
      const xp::PartProgress* told = nullptr) const {
    // The bars are added to a copy, since `base` serves every rebuild of this stage and must stay
    // as it was. Without bars the base is read directly and nothing is copied.
    std::optional<TriMesh> with_extra;
    if (!extra.empty()) {
      with_extra.emplace(base.parts.vertices, base.parts.faces);
      for (const auto& e : extra) append(*with_extra, e);
    }
    const TriMesh& mesh = with_extra ? *with_extra : base.parts;
    // The two levels are the inner and the outer side of the wall: a clearance of 0.05 and a
    // thickness of 0.5 give 0.05 and 0.55 mm.
    auto grid = sh::closed_wall_grid(mesh, options.voxel_mm, closing_mm, shell_settings.clearance_mm,
                                     shell_settings.thickness_mm + shell_settings.clearance_mm, wall_side());
    if (!grid) return std::unexpected(step_error("shell", arch, stage, grid.error().message()));
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    // Rebuilds for bars pass no `told`, so the progress does not jump back to this share.
    tell(told, 0.25f);
    auto both = sh::relieved_shell(std::move(*grid), sh::gum_surface(p.print_stage(g)), shell_settings, wall_side());
    if (!both) return std::unexpected(step_error("shell", arch, stage, both.error().message()));
    Grids out{std::move(both->first), std::move(both->second)};
    // Ramps go into the shell's grid; the model's grid stays without them. A rebuild applies them
    // again and repeats their notes, which `notes` later merges.
    if (ramp_in) {
      auto texts = qva_algo::ramps::apply_to_grid(out.shell, ramp_in->first, ramp_in->second);
      if (!texts) return std::unexpected(step_error("ramps", arch, stage, texts.error().message()));
      for (auto& t : *texts) note(arch, stage, true, "rpt-note-ramps", NoteArg::text_args(std::move(t)));
    }
    return out;
  }

  // How far into the wall from its levels the steps after the shell read
  // its field's values; deeper they read only its side. They combine it by
  // minima and maxima with distance fields and read the results at their
  // crossings and by the sign of trilinear samples (under 1.75 voxels), the
  // occlusal cutter 1.5 voxels from the clearance level: 2.5 voxels holds
  // them. The trim's rim fills also blend the cutter (two voxels) into the
  // shell's own values next to a crossing the cutter puts within a voxel and
  // a half: 3.6 voxels where they may run. The trim's rim is at most its
  // rounding, so fills the rounding rules out never run.
  double wall_side() const {
    const double t = shell_settings.thickness_mm;
    // Rounding that is not set follows the thickness: 0.5 mm gives 0.15, 1.2 mm is held at 0.3. A
    // negative value counts as zero.
    const double rim = std::max(trim_params.round_mm.value_or(std::min(0.3 * t, 0.3)), 0.0);
    // With a voxel of 0.1 mm this is 0.25 mm, or 0.36 mm where fills may run.
    return (tr::shell_fills(t, rim).empty() ? 2.5 : 3.6) * options.voxel_mm;
  }

  // The map's lock covers just the lookup. The caller locks the cell itself afterwards, so a long
  // build of one base does not hold up other arches or stages.
  std::shared_ptr<BaseCell> base_cell(Arch arch, uint32_t stage) const {
    std::lock_guard lock(base_cells_mu);
    auto& c = base_cells[{arch, stage}];
    if (!c) c = std::make_shared<BaseCell>();
    return c;
  }

  // The aligner of an arch's last stage is built behind the cell of its
  // passive base, so passive callers wait for it instead of building it
  // again.
  MeshOutcome aligner(Arch arch, uint32_t stage, const xp::PartProgress* told = nullptr) const {
    if (!options.stamp || !print_of(arch) || stage != last_of(arch)) return build_aligner(arch, stage, told);
    const auto cell = base_cell(arch, stage);
    std::lock_guard lock(cell->mu);
    // Guarded inside the lock, so that an exception also ends up as an error in the cell.
    // Otherwise `done` would stay false and a passive caller would repeat the failed build.
    MeshOutcome out = guarded([&] { return build_aligner(arch, stage, told); });
    cell->done = true;
    // A build that gave no mesh is not an error here; `passive` then finds no base and gives no
    // mesh either.
    cell->error = out ? std::nullopt : std::optional<ExportError>(out.error());
    return out;
  }

  // The steps run in the arch frame, and `back` leads to the frame of the file. The cancel token
  // is looked at between the long steps, and large data is released as soon as no later step reads
  // it.
  MeshOutcome build_aligner(Arch arch, uint32_t stage, const xp::PartProgress* told = nullptr) const {
    const shell::ArchPrint* pp = print_of(arch);
    if (!pp) return std::nullopt;
    const shell::ArchPrint& p = *pp;
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    const shell::StageGeometry g = p.stage(state.stages, stage);
    const Mat4& a = p.to_arch();
    const Mat4 back = sh::rigid_inverse(a);
    std::vector<TriMesh> crowns;
    crowns.reserve(g.teeth.size());
    for (const auto& t : g.teeth) crowns.push_back(rigid(a, t));

    // Ramps, placed from the bite's frame of this arch into ours.
    const ramps::ArchCase* bite_arch = placed(arch);
    std::optional<std::pair<std::vector<qva_algo::ramps::RampSolid>, std::map<int, TriMesh>>> ramp_in;
    std::vector<TriMesh> ramp_meshes;
    if (bite_arch) {
      auto solids = stage_bite->ramps(arch, stage);
      if (!solids.empty()) {
        // Copied before the loop below moves the solids, because the keep boxes of the occlusal
        // cutter need the ramps in the bite's frame.
        for (const auto& s : solids) ramp_meshes.push_back(s.mesh());
        const Mat4 m = mul(a, sh::rigid_inverse(bite_arch->inverse));
        for (auto& s : solids)
          for (auto& v : s.vertices) v = apply_point(m, v);
        std::map<int, TriMesh> teeth;
        const size_t n = std::min(g.fdis.size(), crowns.size());
        for (size_t i = 0; i < n; ++i) teeth.emplace(int(g.fdis[i].get()), crowns[i]);
        ramp_in.emplace(std::move(solids), std::move(teeth));
      }
    }

    auto base = shell_base(arch, stage, p, g);
    if (!base) return std::unexpected(base.error());
    // The stage's bite does not depend on the shell: taken beside it, so the
    // cutter below seldom waits for it.
    const bool wants_bite = bite_requested && bite_arch && stage < bites.size();
    std::shared_ptr<const occ::Bite> stage_bite_now;
    std::optional<std::expected<Grids, ExportError>> grids;
    qv_jobs::beside([&] { if (wants_bite) stage_bite_now = bite_at(stage); },
                    [&] { grids.emplace(shell_build(arch, stage, p, g, *base, {}, ramp_in, told)); });
    if (!*grids) return std::unexpected(grids->error());
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    std::optional<SdfGrid> shell_grid(std::move((*grids)->shell));
    tell(told, 0.35f);

    std::optional<occ::OcclusalCutter> cutter;
    {
      std::optional<SdfGrid> model_grid(std::move((*grids)->model));
      // Both grids have been moved out by now. The model's lives on in this scope alone, the
      // shell's until the trim is done.
      grids.reset();
      if (wants_bite) {
        if (auto bite = stage_bite_now) {
          // Each ramp's box is widened by a voxel and 0.25 mm, so 0.35 mm at a voxel of 0.1, and
          // given to the cutter as a place to keep.
          const auto boxes = ramp_boxes(ramp_meshes, options.voxel_mm + 0.25);
          std::vector<occ::KeepBox> keep;
          for (const auto& b : boxes) keep.push_back({b.min, b.max});
          const auto covered = stage_bite->covered(arch);
          auto c = occ::shape_cutter(*model_grid, shell_settings.clearance_mm, *bite, arch, covered,
                                     stage_bite->shaping(), mul(bite_arch->inverse, back), keep, *shell_grid);
          if (!c) return std::unexpected(step_error("occlusal shaping", arch, stage, c.error().message()));
          cutter = std::move(*c);
        }
      }
    }  // the model grid is released here
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    tell(told, 0.4f);

    std::optional<std::set<Fdi>> covered(p.covered());
    auto parts = trim_parts(arch, g, a, crowns, covered);
    if (!parts) return std::nullopt;

    // The trim calls this when it needs the shell again with bars added. It captures `base`,
    // `cutter` and `ramp_in` by reference, so they must stay untouched until `tr::run` has
    // returned.
    tr::RebuildFn rebuild = [&](std::span<const TriMesh> extra) -> std::expected<SdfGrid, std::string> {
      auto r = shell_build(arch, stage, p, g, *base, extra, ramp_in);
      if (!r) return std::unexpected(r.error().message());
      // The cut reads the cutter on the new shell's blocks too.
      if (cutter)
        if (auto c = cutter->cover(r->shell); !c) return std::unexpected(c.error().message());
      return std::move(r->shell);
    };
    tr::Output out;
    {
      const tr::TrimInput in{*shell_grid,
                             parts->tooth_mesh,
                             parts->gum_mesh,
                             parts->crown_mesh,
                             parts->teeth,
                             parts->border,
                             shell_settings.clearance_mm,
                             shell_settings.thickness_mm,
                             cutter ? &cutter->grid : nullptr,
                             rebuild,
                             smooth};
      auto r = tr::run(in, trim_params);
      if (!r) {
        // Asked first, so that a cancelled export is reported as cancelled whatever error the trim
        // returned.
        if (cancelled()) return std::unexpected(ExportError::cancelled());
        // An aligner that falls into pieces gets a message of its own, built from the teeth
        // concerned.
        if (r.error().kind == tr::TrimError::Kind::ComesApart)
          return std::unexpected(ExportError::build(messages::aligner_split(arch, stage, r.error().teeth).text));
        return std::unexpected(step_error("trim", arch, stage, r.error().message()));
      }
      out = std::move(*r);
    }
    *base = ShellBase{};
    // Trimming is over and `rebuild` will not be called again, so its inputs can go before the
    // reduction and the stamp take their memory.
    shell_grid.reset();
    cutter.reset();
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    tell(told, 0.8f);

    if (out.mode != trim_params.mode) {
      // Indexed by the value of `out.mode`, so the order must match the trim's mode enum; a new
      // mode needs its key in the same place.
      static constexpr const char* keys[] = {"rpt-trim-equator", "rpt-trim-straight", "rpt-trim-scalloped",
                                             "rpt-trim-smooth"};
      note(arch, stage, true, "rpt-note-trim-mode", {NoteArg::key(keys[size_t(out.mode)])});
    }
    // The trim may apply less relief than asked. Asked 0.5 and given 0.2 mm, the note shows 200
    // and 500; with no relief at all another note names just the 500.
    if (out.mode == tr::Mode::Smooth && out.papilla_relief_mm < trim_params.papilla_relief_mm) {
      if (out.papilla_relief_mm > 0.0)
        note(arch, stage, true, "rpt-note-trim-relief",
             {NoteArg::micrometres(micrometres(out.papilla_relief_mm)),
              NoteArg::micrometres(micrometres(trim_params.papilla_relief_mm))});
      else
        note(arch, stage, true, "rpt-note-trim-no-relief",
             {NoteArg::micrometres(micrometres(trim_params.papilla_relief_mm))});
    }
    if (out.genus > 0)
      note(arch, stage, true, "rpt-note-trim-holes",
           {NoteArg::count(uint32_t(std::min<int64_t>(out.genus, 4294967295)))});
    if (!out.bars.empty()) note(arch, stage, true, "rpt-note-bars", NoteArg::text_args(bars_text(out.bars)));
    if (!out.weak.empty()) note(arch, stage, true, "rpt-note-weak", NoteArg::text_args(weak_text(out.weak)));

    // Reduced before the stamp, so the lettering is not thinned out, and the passive base saved
    // below is already the reduced mesh.
    auto reduced = reduce_checked(out.mesh, back, arch, stage);
    if (!reduced) return std::unexpected(reduced.error());
    TriMesh r = std::move(reduced->first);
    const std::optional<Defects> d = reduced->second;
    tell(told, 0.92f);

    // Set when a stamp succeeds, and then already in the frame of the file. If it stays empty, the
    // last line moves `r` there.
    std::optional<TriMesh> finished;
    if (options.stamp) {
      std::vector<qva_algo::stamp::ToothSite> sites;
      // `parts` was limited to the covered teeth, but the stamp sites are to describe the whole
      // arch. If a tooth is uncovered, the parts are made again without that limit.
      const bool all_covered =
          std::all_of(g.fdis.begin(), g.fdis.end(), [&](Fdi t) { return p.covered().contains(t); });
      if (all_covered) {
        sites = stamp_sites(parts->teeth, g.deltas, a, state.tooth_frames);
      } else if (auto whole = trim_parts(arch, g, a, {}, std::nullopt)) {
        sites = stamp_sites(whole->teeth, g.deltas, a, state.tooth_frames);
      }
      // Saved before the stamp is cut: each passive aligner gets its own number and date on this
      // same unstamped mesh.
      if (stage == last_of(arch)) {
        auto base = std::make_shared<const PassiveBase>(PassiveBase{r, d, sites});
        std::lock_guard lock(base_mu);
        passive_bases.insert_or_assign(Key{arch, stage}, std::move(base));
      }
      auto finish = [&](const TriMesh& s) { return all_through(back, s); };
      if (auto st = stamped(r, d, finish, arch, stage, false, qva_algo::stamp::Kind::Shell, sites)) {
        r = std::move(st->first);
        finished = std::move(st->second);
      }
    }

    // The reach is measured for the equator trim with checks on; for other aligners
    // `ShellProvider::reach` has nothing to return.
    if (options.check && state.trim.mode == qva_model::TrimMode::Equator) {
      const sh::Reach teeth = sh::reach_teeth(p.print_stage(g));
      std::vector<Fdi> labels;
      labels.reserve(teeth.tooth_of_face.size());
      for (uint8_t t : teeth.tooth_of_face) labels.push_back(Fdi::try_from(t).value_or(qva_model::any_tooth()));
      // Uses `r` in the arch frame, with the stamp if there is one. The distance given is that of
      // the outer side of the wall, thickness plus clearance.
      auto reach = pc::shell_reach(r.vertices, teeth.mesh, labels,
                                   shell_settings.thickness_mm + shell_settings.clearance_mm, {});
      if (!reach) return std::unexpected(step_error("reach", arch, stage, reach.error().message()));
      std::lock_guard lock(reach_mu);
      reaches.insert_or_assign(Key{arch, stage},
                               xp::Reach{uint32_t(std::min<uint64_t>(reach->n_far, 4294967295u))});
    }
    if (finished) return std::move(*finished);
    return all_through(back, r);
  }

  // Returns a shared pointer, so the base can be read after the lock is gone.
  std::shared_ptr<const PassiveBase> base_of(Arch arch, uint32_t b) const {
    std::lock_guard lock(base_mu);
    auto it = passive_bases.find({arch, b});
    return it == passive_bases.end() ? nullptr : it->second;
  }

  // `b` is the stage whose shape is repeated and `n` the number to stamp. `b` has to be the arch's
  // last stage, since `build_aligner` saves a base for no other. Without stamping there is no
  // mesh.
  MeshOutcome passive(Arch arch, uint32_t b, uint32_t n) const {
    const shell::ArchPrint* p = print_of(arch);
    if (!options.stamp || !p) return std::nullopt;
    if (cancelled()) return std::unexpected(ExportError::cancelled());
    auto base = base_of(arch, b);
    if (!base) {
      // Waits for a build of the base in progress; builds it when none ran.
      const auto cell = base_cell(arch, b);
      {
        std::lock_guard lock(cell->mu);
        // Looked up again under the lock, because another thread may have finished the base while
        // this one waited. `done` without a base means the build was tried and need not be
        // repeated.
        if (!cell->done && !base_of(arch, b)) {
          // Calls `build_aligner`, not `aligner`: the latter would lock `cell->mu` again, which
          // this thread already holds, and a `std::mutex` must not be locked twice.
          auto built = guarded([&] { return build_aligner(arch, b); });
          cell->error = built ? std::nullopt : std::optional<ExportError>(built.error());
          cell->done = true;
        }
        if (cell->error) return std::unexpected(*cell->error);
      }
      base = base_of(arch, b);
      if (!base) return std::nullopt;
    }
    // The base is shared read-only: stamped outside every lock.
    const Mat4 back = sh::rigid_inverse(p->to_arch());
    auto finish = [&](const TriMesh& s) { return all_through(back, s); };
    if (auto st = stamped(base->mesh, base->defects, finish, arch, n, true, qva_algo::stamp::Kind::Shell, base->sites))
      return std::move(st->second);
    // The stamp failed and left its note; the passive aligner is still delivered, unstamped.
    return all_through(back, base->mesh);
  }
};

// Checks the settings, then loads the prints of both arches and the bite, then derives the shared
// parameters. The result is an error, `NoTeeth` with a message, or a provider ready for use.
qv_command::CommandResult<Made> ShellProvider::make(const qv_case::CaseState& state, const qva_model::AlignersState& s,
                                                    const std::vector<xp::ArchSeries>& series, Options options) {
  const qva_model::TrimParams& t = s.trim;
  tr::Params tp;
  // Left unset on purpose of the default: `wall_side` then derives the rounding from the
  // thickness.
  tp.round_mm = std::nullopt;
  tp.margin_gap_mm = t.margin_gap_mm;
  tp.scallop_mm = t.scallop_mm;
  tp.papilla_relief_mm = t.papilla_relief_mm;
  tp.equator_offset_mm = t.equator_offset_mm;
  tp.extension_mm = t.extension_mm;
  tp.insertion_axis = t.insertion_axis;
  // Converted by value, so both mode enums must list their modes in the same order.
  tp.mode = tr::Mode(uint8_t(t.mode));
  // Refused before any geometry: otherwise every aligner would build its
  // untrimmed shell first and fail only at the cut.
  if (auto c = tr::check_params(tp, s.settings.clearance_mm, s.settings.shell_thickness_mm); !c)
    return std::unexpected(qv_command::CommandError::invalid(c.error().text));
  auto impl = std::make_unique<Impl>(state, s, series);
  for (const auto& entry : series) {
    auto a = shell::ArchPrint::make(state, s, entry.arch);
    if (!a) return std::unexpected(a.error());
    // One arch without separate teeth decides for the whole export: no provider is made, even if
    // the other arch has its teeth.
    if (!*a) return Made{NoTeeth{messages::tr("aligners-err-no-3d-teeth", {{"arch", messages::arch_word(entry.arch)}})}};
    impl->arch_prints.insert_or_assign(entry.arch, std::move(**a));
  }
  auto bite = ramps::StageBite::create(state);
  if (!bite) return std::unexpected(bite.error());
  impl->stage_bite.emplace(std::move(*bite));
  // Set before the notes and bite cells below, which read it through `last_of`.
  for (Arch a : {Arch::Upper, Arch::Lower}) impl->last[a] = qva_algo::schedule::active_stages(a, s.stages);
  impl->options = std::move(options);

  // A registered bite, a bite report or at least one ramp is enough to count as a bite that was
  // set.
  const bool bite_set = s.bite_registered || s.bite_report.has_value() || !s.aligner_bite.ramps.ramps.empty();
  const bool both = qva_model::bite_use(state.case_, bite_set) >= qva_model::BiteUse::BothArches;
  const auto& occl = s.aligner_bite.occlusal;
  // The mode `Same` without equilibration asks for no change of the occlusal surface, so no stage
  // bite is computed for it.
  impl->bite_requested = both && !(occl.mode == qva_model::OcclusalMode::Same && !occl.equilibrate);
  // This leaves a note and goes on: a missing arch costs the bite shaping, not the aligners.
  if (impl->bite_requested && (!impl->stage_bite->lower() || !impl->stage_bite->upper()))
    impl->note(std::nullopt, std::nullopt, true, "rpt-note-bite",
               NoteArg::text_args("the bite needs both arches, with teeth and gum separated"));
  const uint32_t n = std::max(impl->last_of(Arch::Upper), impl->last_of(Arch::Lower));
  // One cell for each stage, 0 included: a last stage of 12 makes 13 cells.
  for (uint32_t k = 0; k <= n; ++k) impl->bites.push_back(std::make_unique<Impl::BiteCell>());

  sh::Params mp;
  mp.model_voxel_mm = impl->options.voxel_mm;
  mp.shell_voxel_mm = impl->options.voxel_mm;
  mp.tolerance_mm = impl->options.tolerance_mm;
  mp.blockout_mm = 0.3;
  mp.base_height_mm = 3.0;
  mp.insertion_axis = {0.0, 0.0, 1.0};
  impl->model_params = mp;

  impl->trim_params = tp;
  impl->smooth = tp.mode == tr::Mode::Smooth;
  impl->recess_mm = t.recess_mm;
  // Goes to `closed_wall_grid` in each shell build, so the smooth trim closes the wall with a
  // larger value than the other modes.
  impl->closing_mm = impl->smooth ? 0.8 : 0.3;
  // Filled by position: thickness, clearance, gum clearance. All are plain lengths, so a swapped
  // pair would still compile.
  impl->shell_settings = {s.settings.shell_thickness_mm, s.settings.clearance_mm, s.settings.gum_clearance_mm};
  return Made{std::make_unique<ShellProvider>(std::move(impl))};
}

ShellProvider::ShellProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where `Impl` is complete; its `unique_ptr` could not delete an incomplete type.
ShellProvider::~ShellProvider() = default;

MeshOutcome ShellProvider::model(Arch arch, uint32_t stage) const {
  return guarded([&] { return impl_->model(arch, stage); });
}
MeshOutcome ShellProvider::aligner(Arch arch, uint32_t stage) const {
  // For the last stage the build is already guarded inside the cell's lock. This outer guard
  // covers the other stages and the code around the cell.
  return guarded([&] { return impl_->aligner(arch, stage); });
}
MeshOutcome ShellProvider::model_told(Arch arch, uint32_t stage, const xp::PartProgress& told) const {
  // `told` is passed on by address and used during this call alone, so a temporary is fine.
  return guarded([&] { return impl_->model(arch, stage, &told); });
}
MeshOutcome ShellProvider::aligner_told(Arch arch, uint32_t stage, const xp::PartProgress& told) const {
  return guarded([&] { return impl_->aligner(arch, stage, &told); });
}
MeshOutcome ShellProvider::passive(Arch arch, uint32_t stage, uint32_t number) const {
  return guarded([&] { return impl_->passive(arch, stage, number); });
}

std::vector<Note> ShellProvider::notes() const {
  std::vector<Note> out;
  {
    std::lock_guard lock(impl_->notes_mu);
    // Copied under the lock and sorted outside it, so builds that still run can add notes in the
    // meantime.
    out = impl_->collected;
  }
  // By file: arch and stage (absent first), model before aligner, then
  // passive, key and arguments.
  std::stable_sort(out.begin(), out.end(), note_before);
  // Repeats are expected, for instance the ramp notes written again by each rebuild. Removal works
  // on neighbours, so it has to follow the sort.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// None until the aligner has been built, and also when its reach was not measured. A copy is
// returned, so nothing depends on the lock afterwards.
std::optional<xp::Reach> ShellProvider::reach(Arch arch, uint32_t stage) const {
  std::lock_guard lock(impl_->reach_mu);
  auto it = impl_->reaches.find({arch, stage});
  if (it == impl_->reaches.end()) return std::nullopt;
  return it->second;
}

std::optional<size_t> ShellProvider::parallel_hint() const { return parallel_hint_for(impl_->options.voxel_mm); }
const Options& ShellProvider::options() const { return impl_->options; }
uint32_t ShellProvider::last_stage(Arch arch) const { return impl_->last_of(arch); }

}  // namespace qva_module::commands::export_::shells
