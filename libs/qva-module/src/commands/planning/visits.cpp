/*
 * Compares a progress scan of one arch with the treatment plan and records the result as a control
 * visit in the case. The main path runs from a command's JSON parameters through a strict parse
 * into run_visit, which deforms the plan scan to the worn aligner's stage, registers the progress
 * scan onto it, measures how far each tooth is from its planned place and stores scan,
 * measurements and decision. Segmentation of the new scan comes after tracking, because its seeds
 * are placed from the measured tooth positions. The case passed in is not modified: changes go
 * into copies that are returned only on success.
 */
#include "qva_module/commands/planning/visits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "strict.hpp"

namespace qva_module::commands::visits {

namespace {

using qv_case::Mat4;
using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::visits::MeshRef;
using qva_algo::visits::ToothInput;
using qva_algo::visits::Tri;
using qva_model::ToothTracking;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// The factor k is the number of steps in one unit, so 100 keeps two decimals: 0.126 becomes 12.6,
// then 13, then 0.13.
double rounded(double v, double k) { return std::round(v * k) / k; }

// Meshes hold floats while the geometry here works in doubles. Order is kept, so face indices and
// labels remain valid for the widened list.
std::vector<Vec3> as_f64(const std::vector<qv_mesh::Vec3f>& v) {
  std::vector<Vec3> out;
  out.reserve(v.size());
  for (const auto& p : v) out.push_back({double(p[0]), double(p[1]), double(p[2])});
  return out;
}

// One label per vertex: a shorter list reads as gum beyond its end.
std::vector<uint16_t> padded(std::vector<uint16_t> labels, size_t vertices) {
  // resize also cuts labels beyond the vertex count, so the result has exactly one entry for each
  // vertex.
  labels.resize(vertices, 0);
  return labels;
}

// The axes fill the first three groups of four and the origin the last, which makes this the
// transform from arch coordinates to scan coordinates. segment_visit inverts it to go the other
// way.
Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}

// Only teeth that have a frame count as present, because the rest pose that the tracking starts
// from is derived from that frame.
std::vector<Fdi> arch_teeth(const AlignersState& s, Arch arch) {
  std::vector<Fdi> out;
  for (const auto& [t, _] : s.tooth_frames)
    if (qva_algo::anatomy::arch_of(t) == arch) out.push_back(t);
  return out;
}

// Takes the highest stage index, not the number of stages, so the order of the list does not
// matter. An empty plan gives 0, which leaves only the initial situation to compare with.
uint32_t top_index(const std::vector<qva_model::Stage>& stages) {
  uint32_t top = 0;
  for (const auto& st : stages) top = std::max(top, st.index);
  return top;
}

// The strict parse comes first, so a misspelt parameter is reported as an error and does not
// silently fall back to its default.
CommandResult<RunOutput> visit_spec(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<Params>(params);
  if (!p) return std::unexpected(p.error());
  return run_visit(state, *p, ctx);
}

CommandResult<RunOutput> replan_spec(const qv_case::CaseState& state, const Value& params,
                                     const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<ReplanParams>(params);
  if (!p) return std::unexpected(p.error());
  return run_replan(state, *p, ctx);
}

}  // namespace

// Each entry ties a command id to its menu and help text keys, the function that builds its
// parameter schema and the function that runs it. Schema and runner have to describe the same
// parameter struct, as the runner refuses keys that the struct does not define.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.followup.visits", "aligners-menu-followup-visits", "aligners-cmd-visits-doc", params_schema,
       visit_spec},
      {"aligners.followup.tracking", "aligners-menu-followup-tracking", "aligners-cmd-tracking-doc", replan_schema,
       replan_spec},
  };
}

// Optional parameters are nullable with a null default, and run_visit fills in the real default
// from the plan or the evidence values. The scan defaults to an empty text, which the schema
// accepts but run_visit refuses.
Value params_schema() {
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v =
      Schema::object()
          .title("Params")
          .description("Parameters of the command.")
          .property("scan", Schema::string()
                                .description("Path of the progress scan (STL, OBJ or PLY; the unit is detected).")
                                .default_value(""))
          .property("arch", Schema::ref("Arch").nullable()
                                .description("Arch of the scan (`upper` or `lower`); the only arch with tooth frames\n"
                                             "when absent.")
                                .default_value(Value()))
          .property("date", opt(Schema::string(), "Date of the visit, `YYYY-MM-DD` (default today)."))
          .property("stage", opt(Schema::integer<uint32_t>(),
                                 "The aligner the patient wears, i.e. the stage of the plan the scan is\ncompared "
                                 "with (0 is the initial situation); the last aligner of the\narch when absent."))
          .property("linear_mm", opt(Schema::number(),
                                     "Linear deviation (mm) beyond which a tooth is not on track (default\nthe "
                                     "evidence value, 0.5)."))
          .property("angular_deg", opt(Schema::number(),
                                       "Angular deviation (degrees) beyond which a tooth is not on track\n(default the "
                                       "evidence value, 2)."))
          .property("lag_speed", opt(Schema::number(),
                                     "Velocity factor of the teeth that are behind, for the new aligners\n(0.3 to 1; "
                                     "default the evidence value, 0.75)."))
          .property("segment", opt(Schema::boolean(), "Segment the scan with seeds on the achieved crowns (default true)."))
          .additional_properties(false)
          .root();
  // The arch property refers to this definition by name, so it has to be added to the finished
  // root for the reference to resolve.
  v["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  return v;
}

// The schema cannot express that `visit` and `stage` exclude each other; it only says so in the
// description of `stage`.
Value replan_schema() {
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v = Schema::object()
                .title("ReplanParams")
                .description("Parameters of `aligners.followup.tracking`.")
                .property("arch", opt(Schema::ref("Arch"),
                                      "Arch to re-plan (`upper` or `lower`); the arch of the visit, else the\nonly "
                                      "arch with a plan."))
                .property("visit", opt(Schema::integer<uint32_t>(),
                                       "Number of the control visit to start from (its measured positions and\n"
                                       "velocity factors); the last visit of the arch when neither `visit` nor\n"
                                       "`stage` is given."))
                .property("stage", opt(Schema::integer<uint32_t>(),
                                       "Delivered aligner to start from, without a scan: the planned position\nat "
                                       "that stage. Not together with `visit`."))
                .property("pattern", opt(Schema::ref("Pattern"),
                                         "Distribution pattern of the new series (default the case's setting)."))
                .additional_properties(false)
                .root();
  v["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  // Both named references used above need an entry under $defs; the pattern's entry is taken from
  // the staging definitions, so the two stay the same.
  v["$defs"]["Pattern"] = qva_algo::staging::schema_defs()["Pattern"];
  return v;
}

// Separates computations that did not succeed from input that cannot be used: an arch frame or
// registration error becomes a failed command, while the other kinds are reported as invalid
// input.
CommandError map_err(const qva_algo::visits::VisitError& e) {
  using K = qva_algo::visits::VisitError::Kind;
  if (e.kind == K::ArchFrame || e.kind == K::Registration) return CommandError::failed(e.message());
  return CommandError::invalid(e.message());
}

// --- operations on a visit scan ------------------------------------------------

CommandResult<VisitScan> read_visit_scan(const std::filesystem::path& path, const qv_jobs::JobCtx& ctx) {
  qv_case::import::PrepareOptions options;
  options.normalize_units = false;
  auto prepared = qv_case::import::prepare_with(path, options, ctx);
  if (!prepared) {
    const auto& e = prepared.error();
    using K = qv_case::import::ImportErrorKind;
    // Cancellation is kept apart from the import errors, so a user who stops the job is not told
    // that the scan is invalid.
    if (e.kind == K::Cancelled) return std::unexpected(CommandError::cancelled());
    // These two kinds carry a detail that is appended in brackets; for the others the message
    // stands alone.
    if (e.kind == K::Unreadable || e.kind == K::Invalid)
      return std::unexpected(CommandError::invalid(e.message() + " (" + e.detail + ")"));
    return std::unexpected(CommandError::invalid(e.message()));
  }
  // Import warnings travel with the mesh, so that run_visit can put them in its output.
  return VisitScan{std::move(prepared->mesh), std::move(prepared->warnings)};
}

// An arch given by the caller is returned as it is, without checking that it has teeth; run_visit
// checks that afterwards. Otherwise the choice follows from the tooth frames, and a case with both
// arches or with none is an error.
CommandResult<Arch> pick_arch(std::optional<Arch> arch, const AlignersState& s) {
  if (arch) return *arch;
  bool upper = false, lower = false;
  for (const auto& [t, _] : s.tooth_frames) (qva_algo::anatomy::arch_of(t) == Arch::Upper ? upper : lower) = true;
  if (upper && lower) return std::unexpected(CommandError::invalid("the case has both arches: say which one (arch)"));
  if (upper) return Arch::Upper;
  if (lower) return Arch::Lower;
  return std::unexpected(messages::invalid("aligners-err-no-teeth-any"));
}

// Collects surface points and normals for each tooth in `rest`, expressed in that tooth's own rest
// frame. A stored crown mesh is preferred; without one, the vertices labelled with the tooth's
// number are used. Having the samples in the tooth's frame lets the same points be placed at any
// pose of the tooth.
CommandResult<CrownSamples> crowns(const qv_case::CaseState& state, const std::map<Fdi, qv_case::BlobRef>& crown_blobs,
                                   const std::vector<Vec3>& vertices, const std::vector<Tri>& faces,
                                   const std::vector<uint16_t>& labels, const std::map<Fdi, Pose>& rest) {
  const size_t n = vertices.size();
  auto label = [&](size_t i) -> uint16_t { return i < labels.size() ? labels[i] : 0; };
  std::map<uint16_t, std::vector<Tri>> groups;
  for (const Tri& f : faces) {
    // Checked before the corners are used, because the labels and the normals are looked up
    // through these indices. The check is strict: with 100 vertices, index 99 is the last one
    // accepted.
    if (f[0] >= n || f[1] >= n || f[2] >= n)
      return std::unexpected(CommandError::invalid("the scan has a face beyond its vertices"));
    // A face belongs to a tooth only if its three corners share one non-zero label. Faces across
    // the border to gum or to a neighbour are left out, so they do not tilt the tooth's normals at
    // its margin.
    const uint16_t l = label(f[0]);
    if (l != 0 && label(f[1]) == l && label(f[2]) == l) groups[l].push_back(f);
  }
  CrownSamples out;
  for (const auto& [t, pose] : rest) {
    // Takes scan coordinates back into the tooth's rest frame. Points go through the full
    // transform, normals only through its rotation, since a direction must not be shifted by the
    // tooth's position.
    const Mat4 inv = qva_algo::visits::rigid_inverse(pose.to_mat4());
    std::vector<Vec3> points, normals;
    if (auto c = crown_blobs.find(t); c != crown_blobs.end()) {
      auto mesh = state.blobs.require(c->second);
      if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
      const std::vector<Vec3> v = as_f64((*mesh)->vertices);
      std::vector<Tri> f((*mesh)->faces.begin(), (*mesh)->faces.end());
      // A stored crown has its own vertex list, so its faces need their own bounds check before
      // normals are computed.
      for (const Tri& tri : f)
        if (tri[0] >= v.size() || tri[1] >= v.size() || tri[2] >= v.size())
          return std::unexpected(CommandError::invalid("the crown of " + t.to_string() + " has a face beyond its vertices"));
      const std::vector<Vec3> nv = qva_algo::visits::vertex_normals(v, f);
      for (size_t i = 0; i < v.size(); ++i) {
        points.push_back(qva_algo::visits::transform_point(inv, v[i]));
        normals.push_back(qva_algo::visits::rotate_vector(inv, nv[i]));
      }
    } else {
      const auto g = groups.find(t.get());
      const std::vector<Tri> none;
      // The whole vertex list goes in with only this tooth's faces, so the normals keep the scan's
      // numbering and nv[i] belongs to vertices[i] in the loop below.
      const std::vector<Vec3> nv = qva_algo::visits::vertex_normals(vertices, g == groups.end() ? none : g->second);
      for (size_t i = 0; i < n; ++i)
        if (label(i) == t.get()) {
          points.push_back(qva_algo::visits::transform_point(inv, vertices[i]));
          normals.push_back(qva_algo::visits::rotate_vector(inv, nv[i]));
        }
    }
    // A tooth with neither a crown nor labelled vertices still gets an entry, with two empty
    // lists, so callers must be ready for a tooth without samples.
    out.emplace(t, std::make_pair(std::move(points), std::move(normals)));
  }
  return out;
}

// Labels the registered scan by seeding each tracked tooth where it was measured to be. The result
// has three outcomes: labels, an empty optional when no tooth could be seeded, or an error when
// the arch frame or the segmentation fails. The vertices must already be in plan coordinates,
// because the seed positions are computed there.
CommandResult<std::optional<std::vector<uint16_t>>> segment_visit(Arch arch, const std::vector<Vec3>& vertices,
                                                                  const std::vector<Tri>& faces,
                                                                  const AlignersState& s,
                                                                  const std::vector<ToothInput>& inputs,
                                                                  const std::map<Fdi, ToothTracking>& tracking) {
  std::vector<qva_model::Seed> seeds;
  for (const ToothInput& in : inputs) {
    const auto tr = tracking.find(in.fdi);
    // Without a measured position there is nowhere to put a seed, so an untracked tooth is
    // skipped.
    if (tr == tracking.end()) continue;
    // The point that stands for the tooth, in its rest frame: the tip if its geometry is known,
    // otherwise the mean of its crown samples. With neither, it stays at the frame's origin.
    Vec3 local{0, 0, 0};
    if (auto g = s.tooth_geometry.find(in.fdi); g != s.tooth_geometry.end()) {
      // The tip is stored in plan coordinates and has to be brought into the rest frame, while the
      // samples used in the other branch are there already.
      local = qva_algo::visits::transform_point(qva_algo::visits::rigid_inverse(in.rest), g->second.tip);
    } else if (!in.points.empty()) {
      for (const Vec3& p : in.points) local = qva_algo::add(local, p);
      local = qva_algo::scale(local, 1.0 / static_cast<double>(in.points.size()));
    }
    // Read from right to left: the measured movement is applied in the tooth's own axes, then the
    // rest pose places the result in the arch. Swapping the factors would apply the movement along
    // the arch's axes instead.
    const Vec3 at =
        qva_algo::visits::transform_point(qva_algo::visits::mul4(in.rest, tr->second.achieved.to_mat4()), local);
    // With no vertices this stays infinite and fails the distance test below, so the index is not
    // used on an empty list.
    double best = std::numeric_limits<double>::infinity();
    size_t best_i = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
      const double d = qva_algo::norm(qva_algo::sub(vertices[i], at));
      if (d < best) best = d, best_i = i;
    }
    // The seed goes on a real scan vertex, and only if that lies less than 2.0 from the predicted
    // point: a tooth at 1.9 is seeded, one at 2.0 is not. This keeps a tooth that the scan does
    // not cover from seeding some neighbouring surface.
    if (best < 2.0) seeds.push_back({in.fdi, vertices[best_i]});
  }
  // Not an error: the caller still records the visit and explains why it has no labels.
  if (seeds.empty()) return std::optional<std::vector<uint16_t>>{};

  qva_algo::frame::FrameInput fin;
  // The arch frame is computed from scan and seeds while both are still in scan coordinates; the
  // seeds are converted only afterwards.
  fin.points = vertices;
  fin.seeds = seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role_of(arch));
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
  const Mat4 to_arch = qva_algo::visits::rigid_inverse(frame_matrix(frame->arch_frame));
  const std::vector<Vec3> local = qva_algo::visits::xform(to_arch, vertices);
  // Seeds have to move together with the vertices, or they would no longer lie on the surface
  // being segmented.
  for (auto& seed : seeds) seed.position = qva_algo::visits::transform_point(to_arch, seed.position);
  // The seeds were gathered in the order of the inputs, which follows the arch; from here on they
  // are in ascending tooth order.
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.fdi < b.fdi; });

  qva_algo::segmentation::Params sp;
  sp.target_faces = 30000;
  sp.eta_convex = 0.2;
  sp.sigma = 1.0;
  sp.refine = true;
  qva_algo::segmentation::Input sin;
  sin.vertices = local;
  sin.faces = faces;
  sin.seeds = seeds;
  sin.arch = arch;
  auto seg = qva_algo::segmentation::run(sin, sp);
  if (!seg) return std::unexpected(CommandError::failed(seg.error().message()));
  return std::optional<std::vector<uint16_t>>(std::move(seg->labels));
}

// Values are rounded for the report only; the visit stored in the case keeps them in full. An
// efficacy that is not available is written as null, which a reader can tell from a measured 0.
Value tooth_json(const ToothTracking& t) {
  Value v = Value::object();
  v["on_track"] = t.on_track;
  v["deviation_mm"] = rounded(t.linear_mm, 100);
  v["deviation_deg"] = rounded(t.angular_deg, 10);
  v["efficacy_pct"] = t.efficacy_pct ? Value(std::round(*t.efficacy_pct)) : Value();
  v["planned_mm"] = rounded(t.planned_mm, 100);
  v["rms_mm"] = rounded(t.rms_mm, 1000);
  const auto& d = t.deviation;
  v["deviation"] = {{"mesial_mm", rounded(d.mesial_mm, 100)},   {"buccal_mm", rounded(d.buccal_mm, 100)},
                    {"extrusion_mm", rounded(d.extrusion_mm, 100)}, {"torque_deg", rounded(d.torque_deg, 100)},
                    {"tip_deg", rounded(d.tip_deg, 100)},       {"rotation_deg", rounded(d.rotation_deg, 100)}};
  return v;
}

// --- the control visit -----------------------------------------------------------

CommandResult<RunOutput> run_visit(const qv_case::CaseState& state, const Params& params, const qv_jobs::JobCtx& ctx,
                                   const Clock& clock) {
  // Progress until a cancellation lives in local copies, so leaving at one of these points has no
  // effect on the case.
  auto cancelled = [] { return std::unexpected(CommandError::cancelled()); };
  if (!ctx.check_cancelled()) return cancelled();
  // A path made only of white space counts as absent. The search serves just this test: the path
  // below uses the text as given, without trimming.
  const auto first = params.scan.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos)
    return std::unexpected(CommandError::invalid("scan is required: the path of the progress scan"));
  const std::filesystem::path path(params.scan);

  // Starts from the evidence values and overwrites those the caller gave, through the pointer in
  // each tuple. An absent value keeps its default; zero, negative and non-finite numbers are
  // refused with the parameter's name.
  qva_algo::visits::Params tp = qva_algo::visits::Params::defaults();
  for (auto [name, given, target] : {std::tuple{"linear_mm", params.linear_mm, &tp.linear_mm},
                                     std::tuple{"angular_deg", params.angular_deg, &tp.angular_deg},
                                     std::tuple{"lag_speed", params.lag_speed, &tp.lag_speed}}) {
    if (!given) continue;
    if (!std::isfinite(*given) || *given <= 0.0)
      return std::unexpected(CommandError::invalid(std::string(name) + " must be a positive number"));
    *target = *given;
  }
  // The small tolerance keeps a value that is 0.3 or 1 apart from rounding from being refused.
  // Other values outside the range are errors and are not clamped: 0.25 is refused.
  if (!(tp.lag_speed >= 0.3 - 1e-9 && tp.lag_speed <= 1.0 + 1e-9))
    return std::unexpected(messages::invalid("aligners-err-staging-settings-range",
                                             {{"name", "lag_speed"},
                                              {"value", qv_base::num_plain(tp.lag_speed)},
                                              {"min", qv_base::num_plain(0.3)},
                                              {"max", qv_base::num_plain(1.0)}}));

  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  // Working copy of the aligner state; the new visit is appended to it at the end.
  AlignersState s = std::move(*data);

  // Filled early only when the scan itself must tell which arch it shows. Otherwise the file is
  // read after the checks on date, teeth and stage, so a wrong parameter is reported before a
  // large mesh is loaded.
  std::optional<VisitScan> scan;
  std::optional<Arch> chosen = params.arch;
  if (!chosen) {
    bool upper = false, lower = false;
    for (const auto& [t, _] : s.tooth_frames) (qva_algo::anatomy::arch_of(t) == Arch::Upper ? upper : lower) = true;
    // Where pick_arch would give up on two arches, the scan is read and its arch detected, with
    // the file name as a hint. With one arch or none, `chosen` stays empty and pick_arch settles
    // it.
    if (upper && lower) {
      auto read = read_visit_scan(path, ctx);
      if (!read) return std::unexpected(read.error());
      scan = std::move(*read);
      const std::string hint = path.has_filename() ? qv_case::import::file_name(path) : path.string();
      auto detected = import::detect(*scan->mesh, hint);
      if (!detected) return std::unexpected(messages::invalid("aligners-err-visit-arch"));
      chosen = detected->arch;
    }
  }
  auto arch_r = pick_arch(chosen, s);
  if (!arch_r) return std::unexpected(arch_r.error());
  const Arch arch = *arch_r;

  std::string date;
  if (params.date) {
    const auto d = qva_algo::schedule::Date::parse(*params.date);
    if (!d) return std::unexpected(CommandError::invalid("date `" + *params.date + "` is not YYYY-MM-DD"));
    // Written back from the parsed date, so the stored text has one form whatever was typed.
    date = d->to_iso();
  } else {
    // Today comes from the clock passed in, so a caller can fix the date.
    date = qva_algo::schedule::Date::today(clock).to_iso();
  }

  // Needed even though the arch is settled: one named by the caller, or detected on the scan, may
  // have no tooth frames.
  const std::vector<Fdi> teeth = arch_teeth(s, arch);
  if (teeth.empty())
    return std::unexpected(messages::invalid("aligners-err-arch-no-teeth", {{"arch", messages::arch_word(arch)}}));

  auto plan_scan = staging::open_labelled_scan(state, s, arch);
  if (!plan_scan) return std::unexpected(plan_scan.error());
  // Two levels of result: the error above means that the scan could not be opened, an empty value
  // here that the arch has no labelled scan to compare with.
  if (!*plan_scan) return std::unexpected(messages::not_segmented(arch));
  const staging::LabelledScan& ls = **plan_scan;

  const uint32_t total = top_index(s.stages);
  // The default is the last aligner of this arch, while the upper limit is the last stage of the
  // whole plan. If the upper arch ends at 12 and the plan at 20, an upper visit defaults to 12,
  // accepts 20 and refuses 21.
  const uint32_t stage = params.stage ? *params.stage : qva_algo::schedule::active_stages(arch, s.stages);
  if (stage > total)
    return std::unexpected(messages::invalid("aligners-err-aligner-not-planned",
                                             {{"aligner", std::to_string(stage)}, {"total", std::to_string(total)}}));

  if (!scan) {
    auto read = read_visit_scan(path, ctx);
    if (!read) return std::unexpected(read.error());
    scan = std::move(*read);
  }
  const std::vector<Vec3> scan_vertices = as_f64(scan->mesh->vertices);
  const std::vector<Tri> scan_faces(scan->mesh->faces.begin(), scan->mesh->faces.end());

  // Rest poses are the common reference: the planned and the measured movements are both taken
  // relative to them.
  std::map<Fdi, Pose> rest;
  for (Fdi t : teeth) rest.emplace(t, qva_algo::teeth::rest_pose(s.tooth_frames.at(t)));
  const std::vector<Vec3> plan_vertices = as_f64(ls.mesh->vertices);
  const std::vector<Tri> plan_faces(ls.mesh->faces.begin(), ls.mesh->faces.end());
  const std::vector<uint16_t> plan_labels = padded(ls.labels, plan_vertices.size());
  if (auto ok = MeshRef{plan_vertices, plan_faces}.check("plan"); !ok) return std::unexpected(map_err(ok.error()));

  // At stage 0 the plan scan is already the expected surface. For later stages the teeth move by
  // their planned displacement and the blend carries the gum along. Only vertices move, so the
  // plan's faces remain valid for the result.
  std::vector<Vec3> expected = plan_vertices;
  if (stage > 0) {
    auto blend = qva_algo::gingiva::scan_blend(plan_vertices, plan_faces, plan_labels);
    if (!blend) return std::unexpected(CommandError::failed(blend.error().message()));
    std::map<Fdi, Mat4> moves;
    for (Fdi t : teeth) moves.emplace(t, qva_algo::visits::delta_at(rest.at(t), s.stages, t, stage));
    expected = qva_algo::gingiva::deform_scan(plan_vertices, *blend, moves);
  }
  ctx.set_fraction(0.05f);
  if (!ctx.check_cancelled()) return cancelled();

  // Teeth in their order along the arch. The inputs are built in this order, and the sign of each
  // tooth's mesial-distal axis is worked out with it.
  const std::vector<Fdi> sequence = qva_algo::anatomy::arch_sequence(teeth, arch);
  auto samples = crowns(state, s.crowns, plan_vertices, plan_faces, plan_labels, rest);
  if (!samples) return std::unexpected(samples.error());
  std::vector<ToothInput> inputs;
  for (Fdi t : sequence) {
    ToothInput in;
    if (auto it = samples->find(t); it != samples->end()) {
      in.points = it->second.first;
      in.normals = it->second.second;
    }
    in.rest = rest.at(t).to_mat4();
    // Holds the planned pose at the chosen stage, against which the measured pose is judged;
    // in.rest above is the pose before treatment.
    in.expected = qva_algo::visits::expected_frame(rest.at(t), s.stages, t, stage);
    in.fdi = t;
    in.md_sign = staging::md_sign(s, sequence, rest, t);
    inputs.push_back(std::move(in));
  }

  const MeshRef expected_ref{expected, plan_faces};
  const MeshRef scan_ref{scan_vertices, scan_faces};
  // The scan is aligned with the arch as it should look at this stage, not with the initial one.
  // Planned movement is thus already accounted for, and what remains after alignment can be read
  // as deviation of single teeth.
  auto reg = qva_algo::visits::register_scan(expected_ref, scan_ref);
  if (!reg) return std::unexpected(map_err(reg.error()));
  ctx.set_fraction(0.3f);
  if (!ctx.check_cancelled()) return cancelled();

  // From here on the points are in plan coordinates. They keep the order of the scan's vertices,
  // which is why scan_faces can still be used with them.
  const auto registered = qva_algo::visits::registered_scan(*reg, scan_ref);
  const auto order = qva_algo::anatomy::arch_order(arch);
  auto tracking = qva_algo::visits::track(registered.points, registered.normals, inputs, order, tp);
  // A visit without a single measured tooth could support no decision, so it is an error and
  // nothing is recorded.
  if (tracking.empty()) return std::unexpected(map_err(qva_algo::visits::VisitError::no_tooth()));
  const auto summary = qva_algo::visits::summarize(*reg, std::move(tracking), inputs, tp);
  ctx.set_fraction(0.6f);
  if (!ctx.check_cancelled()) return cancelled();

  // Segmentation is an extra: if it fails or finds no seed, the visit is still recorded, with
  // labels left empty and the reason in the note. The note stays null when segmentation succeeds
  // or was not asked for.
  std::optional<std::vector<uint16_t>> labels;
  Value note;
  if (params.segment.value_or(true)) {
    auto seg = segment_visit(arch, registered.points, scan_faces, s, inputs, summary.teeth);
    if (!seg)
      note = "not segmented: " + seg.error().message();
    else if (!*seg)
      note = "no tooth could be seeded on the scan: not segmented";
    else
      labels = std::move(**seg);
  }
  // The last point at which the job can be cancelled; what follows only assembles the result.
  if (!ctx.check_cancelled()) return cancelled();

  // The scan is stored as registered, not as read, so it can be shown over the plan without
  // keeping the registration transform. Coordinates go back to float, the precision of the mesh
  // type.
  std::vector<qv_mesh::Vec3f> stored_vertices;
  stored_vertices.reserve(registered.points.size());
  for (const Vec3& p : registered.points)
    stored_vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  qv_mesh::TriMesh stored(std::move(stored_vertices), scan->mesh->faces);
  if (labels) stored.vertex_labels = *labels;
  // The mesh has to be inserted into the state that is returned, since the visit keeps only a
  // reference to it.
  qv_case::CaseState next = state;
  const qv_case::BlobRef blob = next.blobs.insert(std::move(stored));

  qva_model::Visit v;
  // Visits are numbered from 1 in the order they are recorded, both arches together: with two
  // visits stored, this one gets 3.
  v.number = static_cast<uint32_t>(s.visits.size() + 1);
  v.date = date;
  v.arch = role_of(arch);
  v.stage = stage;
  // Only the file name is kept, so the case does not record the folder the scan came from.
  v.source_name = path.has_filename() ? qv_case::import::file_name(path.filename()) : std::string();
  v.registration_rms_mm = summary.registration.rms_mm;
  // Stored with the visit, so its decision can later be read against the limits that produced it,
  // even if the defaults change.
  v.thresholds = {tp.linear_mm, tp.angular_deg};
  v.teeth = summary.teeth;
  v.untracked = summary.untracked;
  v.on_track = summary.on_track;
  v.decision = summary.decision;
  v.speed = summary.speed;
  v.scan = blob;
  v.segmented = labels.has_value();

  // Teeth that lag are listed here and again in `detail`, which covers every measured tooth; a
  // caller interested only in problems can read this short list.
  Value behind = Value::object();
  for (Fdi t : v.lagging()) behind[t.to_string()] = tooth_json(v.teeth.at(t));
  Value detail = Value::object();
  for (const auto& [t, tr] : v.teeth) detail[t.to_string()] = tooth_json(tr);
  Value speed = Value::object();
  for (const auto& [t, f] : v.speed) speed[t.to_string()] = f;
  Value untracked = Value::array();
  for (Fdi t : v.untracked) untracked.push_back(t.get());
  // Converted before the visit is added, as the conversion can fail and must then leave nothing
  // recorded.
  auto warnings = qv_json::to_value(scan->warnings);
  if (!warnings) return std::unexpected(CommandError::failed(warnings.error().message()));
  const bool refinement = v.decision == qva_model::Decision::Refinement;

  Value out = Value::object();
  out["visit"] = v.number;
  out["date"] = v.date;
  out["arch"] = name_of(arch);
  out["stage"] = stage;
  out["registration_rms_mm"] = rounded(v.registration_rms_mm, 1000);
  // A negative sign from the registration means that the scan's normals pointed the opposite way.
  out["scan_normals_inverted"] = summary.registration.normal_sign < 0;
  out["teeth"] = v.teeth.size();
  out["on_track"] = v.on_track;
  out["decision"] = refinement ? "refinement" : "on_track";
  out["thresholds"] = {{"linear_mm", tp.linear_mm}, {"angular_deg", tp.angular_deg}};
  out["behind"] = std::move(behind);
  out["untracked"] = std::move(untracked);
  out["speed"] = std::move(speed);
  out["detail"] = std::move(detail);
  out["segmented"] = v.segmented;
  out["segmentation_note"] = std::move(note);
  out["warnings"] = std::move(*warnings);
  out["scan_blob"] = blob.to_hex();
  // Reads like `12/14 teeth on track at aligner 5; refinement suggested`. The total counts
  // measured teeth only, not those listed as untracked.
  out["summary"] = std::to_string(v.on_track) + "/" + std::to_string(v.teeth.size()) + " teeth on track at aligner " +
                   std::to_string(stage) + (refinement ? "; refinement suggested" : "");

  // The visit and then the whole aligner state are moved from here, so the output above has to be
  // complete by this point.
  s.visits.push_back(std::move(v));
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  ctx.set_fraction(1.0f);
  return RunOutput{std::move(next), std::move(out)};
}

}  // namespace qva_module::commands::visits
