/*
 * Stamps a mark into the scan mesh of each chosen arch and reports the result as JSON, with an STL
 * file per arch if a directory is given. Parameters come in three layers, merged as JSON: built-in
 * defaults, the stamp settings of the case, and the fields given to the command. The kind of
 * placement then decides the preparation: by hand the scan is used as it stands, on a tooth it is
 * first moved into the arch frame and split into tooth sites by its vertex labels. After stamping,
 * the stored back matrix returns the vertices to case coordinates before anything is written.
 */
#include "qva_module/commands/stamp.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "qv_mesh/io.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/stamp/stamp.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::stamp {

namespace {

namespace fs = std::filesystem;
using qv_case::Mat4;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* arch_key(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// Column-major, with the axes as columns and the origin in entries 12 to 14, so it takes arch
// coordinates to case coordinates.
Mat4 frame_matrix(const qva_algo::frame::ArchFrame& f) {
  return {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
          f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
}
// For positions: the translation in entries 12 to 14 is added. Directions go through rotate
// instead.
qva_algo::Vec3 apply(const Mat4& m, const qva_algo::Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}
// For directions: the translation is left out, since adding the origin of a frame would bend an
// axis.
qva_algo::Vec3 rotate(const Mat4& m, const qva_algo::Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2], m[1] * p[0] + m[5] * p[1] + m[9] * p[2],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2]};
}

// Accepts two-digit FDI numbers: quadrants 1 to 4 with teeth 1 to 8, and quadrants 5 to 8, the
// milk teeth, with teeth 1 to 5. So 48 and 55 pass, while 49 and 56 do not. The largest accepted
// label is 85, so the later cast to uint8_t loses nothing.
bool valid_tooth(uint16_t l) {
  if (l >= 256) return false;
  const unsigned q = l / 10u, u = l % 10u;
  if (q >= 1 && q <= 4) return u >= 1 && u <= 8;
  if (q >= 5 && q <= 8) return u >= 1 && u <= 5;
  return false;
}
// Quadrants 1, 2, 5 and 6 are upper and anything else counts as lower, even a number that is no
// tooth. Check valid_tooth first.
bool in_arch(uint16_t l, Arch a) {
  const unsigned q = l / 10u;
  const bool upper = q == 1 || q == 2 || q == 5 || q == 6;
  return upper == (a == Arch::Upper);
}

// What one arch brings to the stamping: a mesh in working coordinates and the matrix back to case
// coordinates. The identity default suits a mesh that was never moved.
struct Prepared {
  qv_mesh::TriMesh mesh;
  std::vector<qva_algo::stamp::ToothSite> sites;
  Mat4 back = kIdentity;
};

// For placement by hand: the scan stays in case coordinates, so back remains the identity and no
// tooth sites are needed. The mesh is copied because the blob belongs to the case. Without a scan
// the result is an empty optional.
CommandResult<std::optional<Prepared>> manual(const qv_case::CaseState& state, Arch arch) {
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::optional<Prepared>();
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
  Prepared p;
  p.mesh = **mesh;
  return std::optional<Prepared>(std::move(p));
}

// For placement on a tooth. An empty optional means that the arch has no scan or no labels yet;
// labels that exist but cannot be used are an error.
CommandResult<std::optional<Prepared>> on_teeth(const qv_case::CaseState& state, const AlignersState& s, Arch arch) {
  const ScanRole role = role_of(arch);
  const qv_case::Scan* scan = state.case_.scan(role);
  const auto labels_ref = s.labels.find(role);
  if (!scan || labels_ref == s.labels.end()) return std::optional<Prepared>();
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
  auto colours = state.blobs.require(labels_ref->second);
  if (!colours) return std::unexpected(CommandError::from(colours.error()));
  if (!(*colours)->vertex_labels) return std::unexpected(messages::tooth_labels_missing());
  const auto& labels = *(*colours)->vertex_labels;
  const auto& vs = (*mesh)->vertices;
  // Labels and scan vertices are matched by index alone, so unequal counts would assign points to
  // the wrong teeth or read past the end.
  if (labels.size() != vs.size()) return std::unexpected(messages::tooth_labels_mismatch(labels.size(), vs.size()));

  std::vector<qva_algo::Vec3> points;
  points.reserve(vs.size());
  for (const auto& v : vs) points.push_back({double(v[0]), double(v[1]), double(v[2])});
  qva_algo::frame::FrameInput fin;
  fin.points = points;
  fin.seeds = s.seeds;
  fin.arch = arch;
  fin.flipped = s.occlusal_flipped.contains(role);
  auto frame = qva_algo::frame::run(fin);
  if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));

  Prepared p;
  p.back = frame_matrix(frame->arch_frame);
  // back goes from arch to case coordinates; its inverse moves the scan into the arch frame, where
  // the stamp is placed.
  const Mat4 to_arch = qva_algo::frame::rigid_inverse(p.back);
  std::vector<qv_mesh::Vec3f> local;
  local.reserve(points.size());
  for (const auto& q : points) {
    const auto a = apply(to_arch, q);
    local.push_back({float(a[0]), float(a[1]), float(a[2])});
  }
  // Vertices keep their order and the faces are reused, so a label index still names the same
  // vertex in the moved mesh.
  p.mesh = qv_mesh::TriMesh(std::move(local), (*mesh)->faces);
  // Label 0 marks a vertex that belongs to no tooth. The map is ordered, so the sites come out by
  // rising tooth number.
  std::map<uint16_t, std::vector<qva_algo::Vec3>> by_tooth;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] != 0) {
      const auto& v = p.mesh.vertices[i];
      by_tooth[labels[i]].push_back({double(v[0]), double(v[1]), double(v[2])});
    }
  for (auto& [l, pts] : by_tooth) {
    // Labels that are no tooth, or a tooth of the other arch, are passed over without an error.
    // This check also has to precede the unchecked dereference of try_from below.
    if (!valid_tooth(l) || !in_arch(l, arch)) continue;
    qva_algo::stamp::ToothSite site;
    site.tooth = *qv_case::Fdi::try_from(static_cast<uint8_t>(l));
    site.points = std::move(pts);
    if (auto f = s.tooth_frames.find(site.tooth); f != s.tooth_frames.end()) {
      const auto& q = f->second.pose.q;
      const double x = q[0], y = q[1], z = q[2], w = q[3];
      // This is the first column of the rotation matrix of the unit quaternion (x, y, z, w), that
      // is, the tooth's own x axis in case coordinates, then turned into the arch frame. The
      // identity quaternion gives (1, 0, 0), a half turn about z gives (-1, 0, 0). A tooth without
      // a frame keeps the default axis.
      site.axis = rotate(to_arch, {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)});
    }
    p.sites.push_back(std::move(site));
  }
  return std::optional<Prepared>(std::move(p));
}

}  // namespace

// Later layers replace earlier ones key by key, so giving only "depth" keeps the height from the
// case settings. The merge is done in JSON, and the final read checks the combined values.
CommandResult<qva_algo::stamp::Params> case_stamp_params(const qva_model::StampSettings& settings,
                                                          const Value& given) {
  auto base = qv_json::to_value(qva_algo::stamp::Params::defaults());
  if (!base) return std::unexpected(CommandError::invalid(base.error().message()));
  Value v = std::move(*base);
  Value placement = Value::object();
  placement["mode"] = "tooth";
  placement["tooth"] = std::string(qva_model::json_text(settings.tooth));
  placement["face"] = settings.face == qva_model::StampFace::Buccal ? "buccal" : "lingual";
  placement["read"] = settings.read == qva_model::StampRead::Outside ? "outside" : "inside";
  v["placement"] = std::move(placement);
  v["date_format"] = std::string(qva_model::json_text(settings.date_format));
  v["code"] = settings.code;
  v["height"] = settings.height_mm;
  v["depth"] = settings.depth_mm;
  v["min_wall"] = settings.min_wall_mm;
  // Only top-level keys are merged: a given "placement" replaces the whole object built above,
  // which is how a call switches from a tooth to placement by hand. If given is not an object, for
  // example null, the case settings stand.
  if (given.is_object())
    for (const auto& [k, x] : given.items()) v[k] = x;
  auto p = qv_json::read<qva_algo::stamp::Params>(v);
  if (!p) return std::unexpected(CommandError::invalid(p.error().message()));
  return std::move(*p);
}

// Takes out the keys that belong to the command, arch and dir, and leaves the rest as stamp
// fields. Null gives the default parameters; any other value that is not an object is refused.
qv_json::Result<StampParams> read_stamp_params(const Value& v) {
  StampParams out;
  if (v.is_null()) return out;
  if (!v.is_object()) return std::unexpected(qv_json::JsonError{"invalid type: expected struct StampParams"});
  // A copy, because the handled keys are erased from it while v is const. What remains must read
  // as stamp parameters by itself.
  Value rest = v;
  if (auto a = rest.find("arch"); a != rest.end()) {
    auto w = qv_json::read<qva_algo::teeth::Which>(*a);
    if (!w) return std::unexpected(w.error());
    out.arch = *w;
    rest.erase("arch");
  }
  // A null dir means the same as a missing one: no files are written.
  if (auto d = rest.find("dir"); d != rest.end()) {
    if (d->is_string())
      out.dir = d->get<std::string>();
    else if (!d->is_null())
      return std::unexpected(qv_json::JsonError{"dir: invalid type: expected a string"});
    rest.erase("dir");
  }
  // Read once only to refuse bad fields before any work.
  if (auto p = qv_json::read<qva_algo::stamp::Params>(rest); !p) return std::unexpected(p.error());
  // The raw JSON is kept, not the parsed value: once parsed, a field left out looks the same as
  // one set to its default, and case_stamp_params could no longer fill the gap from the case
  // settings.
  out.fields = std::move(rest);
  return out;
}

// Builds the schema for arch and dir, then copies in the properties of the stamp parameters, so
// the two stay in step. The $defs must come along, as the copied properties may refer to them.
Value stamp_schema() {
  using qv_module_api::schema::Schema;
  Value params = qva_algo::stamp::params_schema();
  Value v = Schema::object()
                .title("StampParams")
                .description("What the schema of [`StampParams`] shows.")
                .property("arch", Schema::ref("Which").description("Arches to stamp."), Schema::Required)
                .property("dir", Schema::string()
                                     .nullable()
                                     .description("Directory where the stamped models are written as binary STL\n"
                                                  "(`upper_stamped.stl`, `lower_stamped.stl`, in case coordinates); "
                                                  "not\nwritten when missing.")
                                     .default_value(Value()))
                .additional_properties(false)
                .define("Which", Schema::choice("The arches.", {{"all", "Both arches, lower first."},
                                                                {"upper", "The upper arch only."},
                                                                {"lower", "The lower arch only."}}))
                .root();
  for (const auto& [k, s] : params["properties"].items()) v["properties"][k] = s;
  if (params.contains("$defs"))
    for (const auto& [k, s] : params["$defs"].items()) v["$defs"][k] = s;
  return v;
}

// Parameters are settled before the output directory is made, so a bad field leaves nothing on
// disk. The arches are then handled one by one, with a cancellation check before each.
CommandResult<RunOutput> run_stamp(const qv_case::CaseState& state, const StampParams& params,
                                   const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // A case without aligners data goes on with an empty state, which is enough to stamp a bare scan
  // by hand. Data that is present but cannot be had in the expected type is an error.
  AlignersState s;
  if (state.modules.contains(std::string(qva_model::kAlignersModuleId))) {
    const auto* found = state.module_data<AlignersState>(qva_model::kAlignersModuleId);
    if (!found) return std::unexpected(messages::no_data());
    s = *found;
  }
  auto sp = case_stamp_params(s.settings.stamp, params.fields);
  if (!sp) return std::unexpected(sp.error());
  const bool by_hand = std::holds_alternative<qva_algo::stamp::ManualPlacement>(sp->placement);
  if (params.dir) {
    std::error_code ec;
    fs::create_directories(*params.dir, ec);
    if (ec) return std::unexpected(CommandError::failed(*params.dir + ": " + ec.message()));
  }
  // An arch asked for by name must be stampable, or the command fails; when all are asked for, one
  // that cannot be prepared for lack of data is skipped.
  const bool named = params.arch != qva_algo::teeth::Which::All;
  Value out = Value::object();
  for (Arch arch : qva_algo::teeth::arches(params.arch)) {
    if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
    auto prep = by_hand ? manual(state, arch) : on_teeth(state, s, arch);
    if (!prep) return std::unexpected(prep.error());
    if (!*prep) {
      if (!named) continue;
      return std::unexpected(by_hand ? messages::no_scan(arch) : messages::not_segmented(arch));
    }
    const ScanRole role = role_of(arch);
    qva_model::ToothSet crowns, marked;
    for (const auto& [t, _] : s.crowns) crowns.insert(t);
    for (const auto& seed : s.seeds) marked.insert(seed.fdi);
    const auto covered = qva_model::aligner_teeth(qva_model::arch_teeth(role, crowns, marked, s.missing),
                                                  qva_model::aligner_end_of(s, role));
    qva_algo::stamp::Input in;
    // The sites are moved out, but the mesh is passed by pointer, so prep has to stay alive until
    // the run is over; its back matrix is needed after that as well.
    in.sites = std::move((*prep)->sites);
    in.mesh = &(*prep)->mesh;
    in.arch = arch;
    // With no covered teeth known, in.teeth is left at its default instead of being set to an
    // empty set.
    if (!covered.empty()) {
      std::set<uint8_t> teeth;
      for (auto t : covered) teeth.insert(t.get());
      in.teeth = std::move(teeth);
    }
    // The time reported covers the stamping, the move back to case coordinates and the file write,
    // but not the preparation.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = qva_algo::stamp::run(in, *sp);
    if (!r) {
      if (r.error().kind == qva_algo::stamp::StampErrorKind::Invalid)
        return std::unexpected(CommandError::invalid(r.error().message()));
      return std::unexpected(CommandError::failed(std::string(arch_key(arch)) + " arch: " + r.error().message()));
    }
    // A string in place of a mesh is a reason for not stamping, not an error: it is reported under
    // this arch and the loop goes on with the next.
    if (auto* reason = std::get_if<std::string>(&*r)) {
      out[arch_key(arch)] = Value{{"stamped", false}, {"reason", *reason}};
      continue;
    }
    // The stamped mesh stays owned by r; st is only a reference into it.
    qva_algo::stamp::Stamped& st = *std::get<std::unique_ptr<qva_algo::stamp::Stamped>>(*r);
    const Mat4& back = (*prep)->back;
    // Must come before the write, so that the file lines up with the scan in case coordinates. For
    // a stamp placed by hand, back is the identity and only the float conversion is repeated.
    for (auto& v : st.mesh.vertices) {
      const auto p = apply(back, {double(v[0]), double(v[1]), double(v[2])});
      v = {float(p[0]), float(p[1]), float(p[2])};
    }
    // Stays null in the report when no directory is given.
    Value file;
    if (params.dir) {
      const fs::path path = fs::path(*params.dir) / (std::string(arch_key(arch)) + "_stamped.stl");
      if (auto w = qv_mesh::io::write(path, st.mesh, qv_mesh::io::MeshFormat::Stl); !w)
        return std::unexpected(CommandError::failed(path.string() + ": " + w.error().message()));
      file = path.string();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Value e = Value::object();
    e["stamped"] = true;
    e["placed"] = qv_json::to_value(st.placed).value();
    e["resolution_mm"] = st.resolution_mm;
    e["triangles_added"] = st.triangles_added;
    e["vertices"] = st.mesh.vertices.size();
    e["faces"] = st.mesh.faces.size();
    e["seconds"] = seconds;
    e["file"] = file;
    out[arch_key(arch)] = std::move(e);
  }
  // Reached only when all arches were asked for and each was skipped, because a named arch has
  // already returned its own error.
  if (out.empty())
    return std::unexpected(
        CommandError::invalid("no arch has a scan to stamp: import a scan or generate the demo arch"));
  // The case itself is not changed; the stamped mesh leaves only through the files, and the JSON
  // carries its figures.
  return RunOutput{state, std::move(out)};
}

namespace {

// Adapts the JSON call of the command to run_stamp; errors in reading are marked as coming from
// the parameters.
CommandResult<RunOutput> run(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = read_stamp_params(params);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  return run_stamp(state, *p, ctx);
}

}  // namespace

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.production.stamp", "aligners-cmd-stamp", "aligners-cmd-stamp-doc", stamp_schema, run}};
}

}  // namespace qva_module::commands::stamp
