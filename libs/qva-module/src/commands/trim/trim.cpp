/*
 * Cuts the untrimmed aligner shell of each segmented arch that was asked for along a trim line and
 * reports the result, writing an STL file on request and leaving the case state as it was. The
 * command handler merges the parameters with the case settings and checks them, then takes each
 * arch along one path: labelled scan, arch frame, tooth parts, shell as a distance field, trim,
 * case coordinates. Between the frame step and the last mapping the geometry is in arch
 * coordinates, so points need the frame matrix before they leave. Cancellation is polled between
 * stages, and the first error ends the run.
 */
#include "qva_module/commands/trim.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "qv_mesh/io.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_algo/trim/cut/pipeline.hpp"
#include "qva_model/production.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::trim {

namespace {

namespace fs = std::filesystem;
using qv_case::Mat4;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace algo = qva_algo::trim;

// Error text for the range test in run_trim_line. The bounds are written out in both places, so a
// changed limit has to be edited here as well.
constexpr const char* kRange =
    "thickness_mm 0.3..2, clearance_mm 0..0.3, gum_clearance_mm 0..1, voxel_mm 0.04..0.5 and blockout_mm 0..1";

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
// The key serves as the output key, the word in error texts and the start of the file name, so a
// new spelling changes both the JSON and `upper_trimmed.stl`.
const char* arch_key(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Builds the arch-to-case matrix in column-major order: the axes x, y and n fill the first three
// columns and the origin sits in elements 12 to 14, where xform looks for the translation.
Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}
// Applies an affine column-major matrix and ignores the bottom row, so there is no perspective
// divide. With identity axes and origin (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3).
Vec3 xform(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Bounds inclusive; -0 passes as 0.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Maps each point through m on the way out, so the caller passes arch-frame points together with
// the matrix to case coordinates. An empty list gives an empty array.
Value points_json(const std::vector<Vec3>& pts, const Mat4& m) {
  Value out = Value::array();
  for (const auto& p : pts) {
    const Vec3 q = xform(m, p);
    out.push_back(Value::array({q[0], q[1], q[2]}));
  }
  return out;
}

// Separates input the user can correct (invalid) from a computation that broke down (failed), with
// the arch named in front. A shell that comes apart gets its own message, which carries the teeth
// concerned.
CommandError trim_error(Arch arch, const algo::TrimError& e) {
  const std::string prefix = std::string(arch_key(arch)) + " arch: ";
  switch (e.kind) {
    case algo::TrimError::Kind::InvalidInput: return CommandError::invalid(prefix + e.text);
    case algo::TrimError::Kind::DistanceField: return CommandError::failed(prefix + e.message());
    // Leaves the switch for the return below it, which also gives the function a result on the
    // path after the switch.
    case algo::TrimError::Kind::ComesApart: break;
  }
  return messages::aligner_split(arch, 0, e.teeth);
}

}  // namespace

Value trim_line_schema() {
  using qv_module_api::schema::Schema;
  // A null default lets a parameter that was left out reach the `value_or` fallbacks later,
  // instead of looking like a chosen number.
  auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  Value v =
      Schema::object()
          .title("TrimLineParams")
          .description(
              "Parameters of `aligners.production.trim-line`; the trim values default to\n"
              "the trim settings of the case, the wall and the clearance to its\nsettings.")
          .property("arch", Schema::ref("Which").description("Arches to trim.").default_value("all"))
          .property("dir", Schema::string()
                               .nullable()
                               .description("Directory where the trimmed aligners are written as binary STL\n"
                                            "(`upper_trimmed.stl`, `lower_trimmed.stl`, case coordinates); not\n"
                                            "written when missing.")
                               .default_value(Value()))
          .property("mode", Schema::ref("Mode")
                                .nullable()
                                .description("Shape of the edge (equator, straight, scalloped, smooth).")
                                .default_value(Value()))
          .property("margin_gap_mm", num("Smooth: distance of the border from the gingival margin (mm)."))
          .property("scallop_mm", num("Smooth: height of the scallops (mm)."))
          .property("papilla_relief_mm",
                    num("Smooth: least height of the border above the gingival margin, so\n"
                        "that it goes round every papilla (mm, 0 to 3; 0 leaves the border without relief)."))
          .property("equator_offset_mm", num("Equator: border beyond the equator, towards the gingiva (mm)."))
          .property("extension_mm", num("Straight, scalloped: extension below the gingival margin (mm)."))
          .property("round_mm", num("Radius of the rounded rim (mm; default 0.3 x wall, at most 0.3)."))
          .property("insertion_axis", Schema::ref("InsertionAxis")
                                          .nullable()
                                          .description("Equator: the insertion axis (vertical, common or per_tooth).")
                                          .default_value(Value()))
          .property("thickness_mm", num("Wall thickness of the shell (mm)."))
          .property("clearance_mm", num("Internal clearance (mm)."))
          .property("gum_clearance_mm", num("Space between the shell and the gingiva it covers, the papillae too\n"
                                            "(mm, 0 to 1; default the case setting)."))
          .property("voxel_mm", Schema::number().description("Detail of the shell (mm).").default_value(0.1))
          .property("blockout_mm", num("Crevices narrower than twice this are filled before the shell (mm;\n"
                                       "default as the export: 0.8 under a smooth border, else 0.3)."))
          .root();
  // The `ref` properties above point to names under `$defs`, so each referenced definition has to
  // be attached by hand after the root is built.
  v["$defs"]["Which"] = qva_algo::teeth::which_schema();
  const Value t = algo::params_schema();
  // These two definitions are taken from the trim algorithm's own schema, so the command's choices
  // follow it. A name absent there is not added here.
  for (const char* k : {"Mode", "InsertionAxis"})
    if (t.contains("$defs") && t["$defs"].contains(k)) v["$defs"][k] = t["$defs"][k];
  return v;
}

// Merges field by field: a value in the request wins, otherwise the case's trim settings apply.
// The result is not range-checked here; run_trim_line passes it to check_params.
algo::Params resolve_trim(const qva_model::TrimParams& c, const TrimLineParams& p) {
  algo::Params t;
  // The cast goes by number, so the case's mode enum and the algorithm's must keep the same values
  // in the same order.
  t.mode = p.mode.value_or(algo::Mode(static_cast<uint8_t>(c.mode)));
  t.margin_gap_mm = p.margin_gap_mm.value_or(c.margin_gap_mm);
  t.scallop_mm = p.scallop_mm.value_or(c.scallop_mm);
  t.papilla_relief_mm = p.papilla_relief_mm.value_or(c.papilla_relief_mm);
  t.equator_offset_mm = p.equator_offset_mm.value_or(c.equator_offset_mm);
  t.extension_mm = p.extension_mm.value_or(c.extension_mm);
  // Stays optional because the case settings are not consulted for it; an absent radius is left
  // for the trim algorithm to resolve.
  t.round_mm = p.round_mm;
  t.insertion_axis = p.insertion_axis.value_or(c.insertion_axis);
  return t;
}

// Runs the whole chain for one arch and returns its report. The wall and clearance arrive resolved
// and range-checked, and the target folder must already exist, since this function does not create
// it.
CommandResult<Value> trim_arch(const AlignersState& s, Arch arch, const qv_mesh::TriMesh& scan,
                               std::span<const uint16_t> labels, const algo::Params& trim, double thickness_mm,
                               double clearance_mm, const TrimLineParams& params,
                               const std::optional<std::string>& dir, const qv_jobs::JobCtx& ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string word = arch_key(arch);
  // The model must be a closed solid, so a single boundary edge, non-manifold edge or out-of-range
  // face index refuses the scan before the costly steps begin.
  const auto report = scan.validate();
  if (report.out_of_range_faces || report.boundary_edges || report.non_manifold_edges)
    return std::unexpected(CommandError::invalid(
        "the " + word + " scan is not a closed solid: the trim needs the closed model of the stage"));

  std::vector<Vec3> points;
  points.reserve(scan.vertices.size());
  for (const auto& v : scan.vertices) points.push_back({double(v[0]), double(v[1]), double(v[2])});
  qva_algo::frame::FrameInput fin;
  fin.points = points;
  fin.seeds = s.seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role_of(arch));
  // The frame is computed while the points are still in case coordinates, so this has to come
  // before the loop that moves them.
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
  const Mat4 to_case = frame_matrix(frame->arch_frame);
  const Mat4 to_arch = qva_algo::frame::rigid_inverse(to_case);
  // Moves the points in place. Their order does not change, so the scan's face indices remain
  // valid for the steps below.
  for (auto& p : points) p = xform(to_arch, p);

  auto geo = qva_algo::teeth::run({points, scan.faces, labels, arch}, qva_algo::teeth::Params{});
  if (!geo) return std::unexpected(CommandError::failed(word + " arch: " + geo.error().message()));
  // Centroid and `e_bl` direction of each tooth found, in arch coordinates, because the tooth
  // geometry was computed from the moved points.
  std::map<qv_case::Fdi, std::pair<Vec3, Vec3>> axes;
  for (const auto& [f, g] : geo->teeth) axes.emplace(f, std::pair{g.centroid, g.e_bl});
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  const ScanRole role = role_of(arch);
  qva_model::ToothSet crowns, marked;
  for (const auto& [t, _] : s.crowns) crowns.insert(t);
  for (const auto& seed : s.seeds) marked.insert(seed.fdi);
  // The teeth to cover come from the crowns, the seeds and the missing list for this arch, then
  // from where the aligner is set to end.
  const auto covered = qva_model::aligner_teeth(qva_model::arch_teeth(role, crowns, marked, s.missing),
                                                qva_model::aligner_end_of(s, role));
  std::optional<std::set<qv_case::Fdi>> selection;
  // With no covered teeth the selection stays unset, so the split into parts receives no selection
  // instead of an empty set.
  if (!covered.empty()) selection = std::set<qv_case::Fdi>(covered.begin(), covered.end());
  auto parts = algo::model::parts(points, scan.faces, labels, axes, selection);
  if (!parts) return std::unexpected(trim_error(arch, parts.error()));

  std::vector<qv_mesh::Vec3f> fv;
  fv.reserve(points.size());
  for (const auto& p : points) fv.push_back({float(p[0]), float(p[1]), float(p[2])});
  const qv_mesh::TriMesh model(std::move(fv), scan.faces);
  // An explicit blockout wins; otherwise the mode decides. Since crevices narrower than twice the
  // value are filled, the default reaches widths up to 1.6 mm for a smooth border and 0.6 mm for
  // the other modes.
  const double blockout = params.blockout_mm.value_or(trim.mode == algo::Mode::Smooth ? 0.8 : 0.3);
  const double gum_clearance = params.gum_clearance_mm.value_or(s.settings.gum_clearance_mm);
  // Makes the untrimmed shell from a fresh copy of the arch model with extra solids appended, so
  // one call leaves nothing behind for the next. It captures locals by reference and must not
  // outlive this function.
  auto build = [&](std::span<const qv_mesh::TriMesh> extra) {
    qv_mesh::TriMesh m = model;
    for (const auto& e : extra) {
      // Taken before the vertices are appended, because it is the index shift for the new faces.
      // After a model of 100 vertices, the face (0, 1, 2) of an extra solid becomes (100, 101,
      // 102).
      const auto base = uint32_t(m.vertices.size());
      m.vertices.insert(m.vertices.end(), e.vertices.begin(), e.vertices.end());
      for (const auto& f : e.faces) m.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
    return algo::model::untrimmed_shell(m, params.voxel_mm, blockout, clearance_mm, thickness_mm, &parts->gum_mesh,
                                        gum_clearance);
  };
  auto shell = build({});
  if (!shell) return std::unexpected(CommandError::failed(word + " arch: " + shell.error().message()));
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  // Lets the trim ask for a new shell with more solids merged in. It goes through the same build,
  // so voxel size, blockout and clearances match the first shell; just the error type is changed
  // to a string.
  algo::RebuildFn rebuild = [&](std::span<const qv_mesh::TriMesh> extra)
      -> std::expected<qv_geom::sdf::SdfGrid, std::string> {
    auto r = build(extra);
    if (!r) return std::unexpected(r.error().message());
    return std::move(*r);
  };
  // These inputs share the arch frame, so the mesh and lines that come back need to_case before
  // they are reported or written.
  const algo::TrimInput in{*shell,        parts->tooth_mesh, parts->gum_mesh, parts->crown_mesh, parts->teeth,
                           parts->border, clearance_mm,      thickness_mm,    nullptr,           rebuild,
                           false};
  auto out = algo::run(in, trim);
  if (!out) return std::unexpected(trim_error(arch, out.error()));

  qv_mesh::TriMesh aligner = std::move(out->mesh);
  // Returns the mesh to case coordinates before the check and the export, so the counts and the
  // STL describe the same mesh.
  for (auto& v : aligner.vertices) {
    const Vec3 q = xform(to_case, {double(v[0]), double(v[1]), double(v[2])});
    v = {float(q[0]), float(q[1]), float(q[2])};
  }
  const auto check = aligner.validate();
  Value lines = Value::object();
  // A line that belongs to a tooth is keyed by its number, for instance "11"; a line without a
  // tooth goes under "arch".
  for (const auto& l : out->lines) lines[l.fdi ? std::to_string(l.fdi->get()) : "arch"] = points_json(l.points, to_case);

  Value file;
  // Without a folder `file` stays null in the report. A failed write ends the command with an
  // error instead of returning a report without its file.
  if (dir) {
    const fs::path path = fs::path(*dir) / (word + "_trimmed.stl");
    if (auto w = qv_mesh::io::write(path, aligner, qv_mesh::io::MeshFormat::Stl); !w)
      return std::unexpected(CommandError::failed(path.string() + ": " + w.error().message()));
    file = path.string();
  }

  Value r = Value::object();
  r["mode"] = std::string(qv_json::text_of(out->mode));
  r["fallback"] = out->fallback;
  r["round_mm"] = out->round_mm;
  r["papilla_relief_mm"] = out->papilla_relief_mm;
  r["vertices"] = aligner.vertices.size();
  r["faces"] = aligner.faces.size();
  // Watertight also demands that there are no boundary edges, while manifold tolerates them. A
  // mesh with 4 boundary edges and no other defect is reported as manifold but not watertight.
  r["watertight"] = check.out_of_range_faces == 0 && check.boundary_edges == 0 && check.non_manifold_edges == 0;
  r["manifold"] = check.out_of_range_faces == 0 && check.non_manifold_edges == 0;
  r["genus"] = out->genus;
  r["fill"] = out->fill ? Value{{"rho", out->fill->rho}, {"out", out->fill->out}} : Value();
  r["plugs"] = out->plugs;
  r["slots"] = out->slots.size();
  r["dropped_pieces"] = out->dropped_pieces;
  Value bars = Value::array();
  for (const auto& b : out->bars) bars.push_back(Value::array({b.a.get(), b.b.get()}));
  r["bars"] = std::move(bars);
  Value weak = Value::array();
  for (const auto& w : out->weak) weak.push_back(Value{{"a", w.a.get()}, {"b", w.b.get()}, {"mm2", w.mm2}, {"split", w.split}});
  r["weak"] = std::move(weak);
  // Null stands both for checks that were not made and for checks that could not be converted to
  // JSON.
  r["checks"] = out->checks ? qv_json::to_value(*out->checks).value_or(Value()) : Value();
  r["lines"] = std::move(lines);
  r["file"] = file;
  // Measured from the start of trim_arch, so it includes the STL write but not the loading of the
  // labelled scan.
  r["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

// Checks parameters and settings first, then handles the arches one after another. An error in one
// arch discards the reports collected so far.
CommandResult<RunOutput> run_trim_line(const qv_case::CaseState& state, const Value& json,
                                       const qv_jobs::JobCtx& ctx) {
  auto p = parse_params<TrimLineParams>(json);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  const AlignersState& s = *data;
  const algo::Params trim = resolve_trim(s.trim, *p);
  const double thickness = p->thickness_mm.value_or(s.settings.shell_thickness_mm);
  const double clearance = p->clearance_mm.value_or(s.settings.clearance_mm);
  const double gum = p->gum_clearance_mm.value_or(s.settings.gum_clearance_mm);
  // The test runs on the merged values, so a case setting out of range is refused like a
  // parameter. Blockout is tested when given, as its default depends on the mode and is chosen in
  // trim_arch.
  if (!within(thickness, 0.3, 2.0) || !within(clearance, 0.0, 0.3) || !within(gum, 0.0, 1.0) ||
      !within(p->voxel_mm, 0.04, 0.5) || (p->blockout_mm && !within(*p->blockout_mm, 0.0, 1.0)))
    return std::unexpected(CommandError::invalid(kRange));
  // Refused here, before the folder and any geometry: the untrimmed shell
  // alone takes minutes at fine voxels.
  if (auto c = algo::check_params(trim, clearance, thickness); !c)
    return std::unexpected(CommandError::invalid(c.error().text));
  // Carries the checked gum clearance into trim_arch, which then uses this value and does not fall
  // back to the settings.
  TrimLineParams resolved = *p;
  resolved.gum_clearance_mm = gum;
  if (p->dir) {
    std::error_code ec;
    // An existing folder is not an error here, so repeated runs can write to the same place.
    fs::create_directories(*p->dir, ec);
    if (ec) return std::unexpected(CommandError::failed(*p->dir + ": " + ec.message()));
  }
  // Decides what an arch without segmentation means: an error if the user named that arch, a skip
  // if the request was for all.
  const bool named = p->arch != qva_algo::teeth::Which::All;
  Value out = Value::object();
  for (Arch arch : qva_algo::teeth::arches(p->arch)) {
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
    auto scan = staging::labelled_scan(state, s, arch);
    if (!scan) return std::unexpected(scan.error());
    if (!*scan) {
      if (!named) continue;
      return std::unexpected(messages::not_segmented(arch));
    }
    auto r = trim_arch(s, arch, *(*scan)->mesh, (*scan)->labels, trim, thickness, clearance, resolved, p->dir, ctx);
    if (!r) return std::unexpected(r.error());
    out[arch_key(arch)] = std::move(*r);
  }
  // Reached with nothing collected when the request was for all and no arch had a labelled scan.
  if (out.empty()) return std::unexpected(messages::none_segmented());
  // The state goes back as it came in; the result lives in the output and in the optional files.
  return RunOutput{state, std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.production.trim-line", "aligners-cmd-trim-line", "aligners-cmd-trim-line-doc", trim_line_schema,
           run_trim_line}};
}

}  // namespace qva_module::commands::trim
