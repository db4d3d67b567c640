/*
 * Decodes, checks and runs the repairs of the current mesh. One table of variants drives the JSON
 * reader, the tag written back and the schema, and a decoded op then passes through range checks,
 * the geometry call and the editor's undo history. Decoding checks types and field counts; the
 * ranges of the op are checked when it is applied. The table, the MeshOp alternatives and the
 * cases of build must keep the same order, since they are matched by index alone.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qv_geom/finish.hpp"
#include "qv_geom/holefill.hpp"
#include "qv_geom/qem.hpp"
#include "qv_geom/repair.hpp"
#include "qv_scanner/editor/editor.hpp"
#include "invalid_params.hpp"
#include "tagged_op.hpp"

namespace qv_scanner::editor {

using qv_json::Value;

namespace {

enum class Kind { Usize, U32, F32 };

struct MeshField {
  std::string_view name;
  Kind kind;
  std::string_view description;
  std::optional<float> fallback;  // taken when the member is absent
};

struct MeshVariant {
  std::string_view tag;
  std::string_view type_name;
  std::string_view description;
  std::vector<MeshField> fields;
};

// In declaration order of MeshOp.
const std::vector<MeshVariant>& mesh_variants() {
  static const std::vector<MeshVariant> v = {
      {"fill-holes",
       "FillHoles",
       "Closes the holes bounded by at most `max_edges` edges (never the\nopen border of the scan, the largest boundary).",
       {{"max_edges", Kind::Usize, "Largest hole closed, in boundary edges.", std::nullopt}}},
      {"smooth",
       "Smooth",
       "Taubin smoothing (no shrinking).",
       {{"iterations", Kind::U32, "Passes.", std::nullopt},
        {"lambda", Kind::F32, "Positive (smoothing) factor.", std::nullopt},
        {"mu", Kind::F32, "Negative (inflating) factor.", std::nullopt}}},
      {"remove-islands",
       "RemoveIslands",
       "Removes the components smaller than `min_fraction` of the largest.",
       {{"min_fraction", Kind::F32, "Size threshold relative to the largest component (faces).", std::nullopt}}},
      {"decimate",
       "Decimate",
       "Simplifies to `ratio` times the triangles.",
       {{"ratio", Kind::F32, "Target fraction of the triangles, `(0, 1]`.", std::nullopt}}},
      {"finish",
       "Finish",
       "The finish of a scanned surface in one step: clean (keep the main\ncomponent, drop degenerate and non-manifold "
       "faces, fix spikes),\nclose every hole except the open base border (patches faired to the\ncurvature around "
       "them), optimise (decimation within `max_error_mm`,\nborder and sharp features kept, no smoothing).",
       {{"min_island_fraction", Kind::F32,
         "Components with fewer faces than this fraction of the largest\nare removed, `[0, 1]` (default 1: the main "
         "component only).",
         1.0f},
        {"max_error_mm", Kind::F32,
         "Largest distance the optimisation may move the surface (mm),\n`(0, 0.2]` (default 0.015).", 0.015f}}},
  };
  return v;
}

// One member's value, by its kind.
struct Number {
  // Usize and U32 values land in u and F32 values in f; the other stays 0, so build must read the
  // one that matches the kind.
  uint64_t u = 0;
  float f = 0.0f;
};

qv_json::Result<Number> read_member(const Value& v, Kind kind) {
  Number n;
  switch (kind) {
    case Kind::Usize:
      if (v.is_number_unsigned()) {
        n.u = v.get<uint64_t>();
        return n;
      }
      // An integer not held as unsigned, such as -1, is a bad value, while a fraction or a string
      // is a bad type.
      if (v.is_number_integer()) return std::unexpected(qv_json::invalid_value(v, "usize"));
      return std::unexpected(qv_json::invalid_type(v, "usize"));
    case Kind::U32: {
      auto r = qv_json::read<uint32_t>(v);
      if (!r) return std::unexpected(r.error());
      n.u = *r;
      return n;
    }
    case Kind::F32: {
      auto r = qv_json::read<float>(v);
      if (!r) return std::unexpected(r.error());
      n.f = *r;
      return n;
    }
  }
  return n;
}

// f holds one number per table field, in table order, defaults included, so indexing needs no size
// check. The cast to uint32_t loses nothing because read_member has already read that field as
// uint32_t.
MeshOp build(size_t index, const std::vector<Number>& f) {
  switch (index) {
    case 0: return mesh_op::FillHoles{f[0].u};
    case 1: return mesh_op::Smooth{uint32_t(f[0].u), f[1].f, f[2].f};
    case 2: return mesh_op::RemoveIslands{f[0].f};
    case 3: return mesh_op::Decimate{f[0].f};
    default: return mesh_op::Finish{f[0].f, f[1].f};
  }
}

Value to_json(const MeshOp& m) {
  Value out = Value::object();
  // index() picks the table row, so a table out of step with MeshOp would write the wrong tag.
  out["op"] = std::string(mesh_variants()[m.index()].tag);
  std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, mesh_op::FillHoles>) out["max_edges"] = x.max_edges;
        if constexpr (std::is_same_v<T, mesh_op::Smooth>)
          out["iterations"] = x.iterations, out["lambda"] = double(x.lambda), out["mu"] = double(x.mu);
        // Widening a float to double is exact, so the rounding of the float shows: 0.015f becomes
        // about 0.0149999997.
        if constexpr (std::is_same_v<T, mesh_op::RemoveIslands>) out["min_fraction"] = double(x.min_fraction);
        if constexpr (std::is_same_v<T, mesh_op::Decimate>) out["ratio"] = double(x.ratio);
        if constexpr (std::is_same_v<T, mesh_op::Finish>)
          out["min_island_fraction"] = double(x.min_island_fraction), out["max_error_mm"] = double(x.max_error_mm);
      },
      m);
  return out;
}

using detail::bad;

bool unit_closed(float v) { return v >= 0.0f && v <= 1.0f; }  // false for NaN

// The range checks of a repair, in the documented order.
std::optional<ScanError> check(const MeshOp& m) {
  // A passing op returns nullopt. Usize fields cannot be negative, so only 0 is left to refuse
  // here.
  if (auto* x = std::get_if<mesh_op::FillHoles>(&m); x && x->max_edges < 1) return bad("max_edges must be >= 1");
  if (auto* x = std::get_if<mesh_op::Smooth>(&m)) {
    // Negated as a whole so that NaN fails. For example, lambda 0.5 with mu -0.53 passes, while mu
    // 0 is refused because its upper bound is open.
    if (!(x->lambda > 0.0f && x->lambda <= 1.0f && x->mu >= -1.0f && x->mu < 0.0f))
      return bad("need 0 < lambda <= 1 and -1 <= mu < 0 (got " + f32_text(x->lambda) + ", " + f32_text(x->mu) + ")");
  }
  if (auto* x = std::get_if<mesh_op::RemoveIslands>(&m); x && !unit_closed(x->min_fraction))
    return bad("min_fraction " + f32_text(x->min_fraction) + " not in [0, 1]");
  if (auto* x = std::get_if<mesh_op::Decimate>(&m); x && !(x->ratio > 0.0f && x->ratio <= 1.0f))
    return bad("ratio " + f32_text(x->ratio) + " not in (0, 1]");
  if (auto* x = std::get_if<mesh_op::Finish>(&m)) {
    if (!unit_closed(x->min_island_fraction))
      return bad("min_island_fraction " + f32_text(x->min_island_fraction) + " not in [0, 1]");
    constexpr float kMaxError = 0.2f;  // tighter than the finisher's own bound: a scan keeps its detail
    if (!(x->max_error_mm > 0.0f && x->max_error_mm <= kMaxError))
      return bad("max_error_mm " + f32_text(x->max_error_mm) + " not in (0, " + f32_text(kMaxError) + "]");
  }
  return std::nullopt;
}

// extra is the one member, name and value, that a repair adds to the report; smoothing and
// decimation leave it empty.
struct Repaired {
  qv_mesh::TriMesh mesh;
  std::optional<std::pair<std::string, Value>> extra;
};

// Runs an op that check has accepted and returns a new mesh, leaving the input as it was. Only
// smoothing and the finish receive cancel; the other three run to their end once begun.
ScanResult<Repaired> run(const qv_mesh::TriMesh& mesh, const MeshOp& m, const Cancel& cancel) {
  auto geom = [](qv_geom::GeomError e) { return std::unexpected(ScanError::from(std::move(e))); };
  if (auto* x = std::get_if<mesh_op::FillHoles>(&m)) {
    qv_geom::holefill::FillParams p;
    p.max_edges = size_t(x->max_edges);
    p.refine = p.fair = p.fair_curvature = true;
    auto r = qv_geom::holefill::fill_holes(mesh, p);
    if (!r) return geom(std::move(r.error()));
    return Repaired{std::move(r->mesh), std::pair{std::string("holes_filled"), Value(uint64_t(r->holes_filled))}};
  }
  if (auto* x = std::get_if<mesh_op::Smooth>(&m)) {
    // Any u32 count is accepted, so the passes must be stoppable.
    auto s = qv_geom::repair::taubin_smooth(mesh, x->iterations, x->lambda, x->mu, cancel);
    // taubin_smooth gives no reason when it returns nothing; that is reported as a cancellation.
    if (!s) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
    return Repaired{std::move(*s), std::nullopt};
  }
  if (auto* x = std::get_if<mesh_op::RemoveIslands>(&m)) {
    auto [out, removed] = qv_geom::repair::remove_small_components(mesh, x->min_fraction);
    return Repaired{std::move(out), std::pair{std::string("removed"), Value(uint64_t(removed))}};
  }
  if (auto* x = std::get_if<mesh_op::Decimate>(&m)) {
    auto r = qv_geom::qem::decimate(mesh, qv_geom::qem::to_fraction(double(x->ratio), true));
    if (!r) return geom(std::move(r.error()));
    return Repaired{std::move(r->mesh), std::nullopt};
  }
  // Finish is the one alternative left, so std::get cannot throw; a new op needs its own branch
  // above this line.
  const auto& x = std::get<mesh_op::Finish>(m);
  qv_geom::finish::FinishParams p;
  p.max_hole_edges = 0;  // every hole but the open border
  p.min_island_fraction = x.min_island_fraction;
  p.max_error_mm = x.max_error_mm;
  // These settings are fixed here; a caller can set only the two fields of the op, and the empty
  // stage callback ignores progress.
  p.denoise_mm = 0.01f;
  p.max_normal_deg = 8.0f;
  p.max_edge_mm = 0.3f;
  p.fill_holes = true;
  p.optimise = true;
  auto r = qv_geom::finish::finish_mesh(mesh, p, [](qv_geom::finish::FinishStage) {}, cancel);
  if (!r) return geom(std::move(r.error()));
  return Repaired{std::move(r->mesh), std::pair{std::string("finish"), qv_geom::finish::to_json(r->report)}};
}

}  // namespace

// Limits such as the 0.2 cap on max_error_mm live in check and again in the table's description
// text, so change both together.
Value mesh_op_schema() {
  Value alts = variant_schemas(mesh_variants(), [](const MeshField& f, Value& p) {
    switch (f.kind) {
      case Kind::F32:
        p["type"] = "number";
        p["format"] = "float";
        break;
      case Kind::U32:
        p["type"] = "integer";
        p["format"] = "uint32";
        p["minimum"] = 0;
        break;
      case Kind::Usize:
        p["type"] = "integer";
        p["format"] = "uint";
        p["minimum"] = 0;
        break;
    }
    p["description"] = std::string(f.description);
    if (f.fallback) p["default"] = double(*f.fallback);
    // Tells variant_schemas whether the field is required: a field with a default is not.
    return !f.fallback;
  });
  Value out = Value::object();
  out["type"] = "object";
  out["description"] = "A mesh edit.";
  out["oneOf"] = std::move(alts);
  return out;
}

// Looks for a mesh first, then checks the ranges, then runs the repair on the side. The editor
// changes only in set_mesh at the end, so an error, a cancellation or an empty result leaves the
// mesh and the history alone.
ScanResult<Value> ScanEditor::apply_mesh_cancellable(const MeshOp& m, const Cancel& cancel) {
  if (!mesh_) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  if (auto e = check(m)) return std::unexpected(std::move(*e));
  auto r = run(*mesh_, m, cancel);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->mesh.faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  // Counts are taken before set_mesh moves the mesh away. For fill-holes the report ends up with
  // faces, vertices and holes_filled.
  Value report = mesh_summary(r->mesh.vertices.size(), r->mesh.faces.size());
  if (r->extra) report[r->extra->first] = std::move(r->extra->second);
  set_mesh(std::move(r->mesh));
  return report;
}

ScanResult<Value> ScanEditor::apply_mesh(const MeshOp& m) {
  return apply_mesh_cancellable(m, [] { return false; });
}

}  // namespace qv_scanner::editor

using qv_scanner::editor::MeshOp;

void qv_json::Codec<MeshOp>::write(Sink& s, const MeshOp& m) {
  qv_json::Codec<Value>::write(s, qv_scanner::editor::to_json(m));
}

qv_json::Result<MeshOp> qv_json::Codec<MeshOp>::read(const Value& v) {
  using namespace qv_scanner::editor;
  const auto& all = mesh_variants();
  std::vector<Number> f;
  auto take = [&](const MeshField& fd, const Value* m) -> Result<void> {
    if (!m) {
      if (!fd.fallback) return std::unexpected(missing_field(fd.name));
      // A fallback sets only f, so it suits F32 fields; an integer field given one would be built
      // as 0.
      f.push_back({0, *fd.fallback});
      return {};
    }
    auto n = read_member(*m, fd.kind);
    if (!n) return std::unexpected(n.error());
    f.push_back(*n);
    return {};
  };
  return read_tagged<MeshOp>(
      v, all, "MeshOp",
      [&](size_t i) -> Result<MeshOp> {
        for (const auto& fd : all[i].fields) {
          // Errors come in table order, not input order, and members outside the table are
          // ignored.
          auto m = v.find(std::string(fd.name));
          if (auto t = take(fd, m == v.end() ? nullptr : &*m); !t) return std::unexpected(t.error());
        }
        return build(i, f);
      },
      [&](size_t i) -> Result<MeshOp> {
        const auto& d = all[i];
        // read_tagged has already refused an empty array, so this cannot wrap below zero.
        const size_t given = v.size() - 1;
        if (given > d.fields.size()) return std::unexpected(invalid_length(given, "fewer elements in array"));
        for (size_t j = 0; j < d.fields.size(); ++j) {
          const auto& fd = d.fields[j];
          // For ["smooth", 3, 0.5], given is 2, so the first two fields are read and j = 2 reports
          // too few fields. For ["finish"], given is 0 and both fields have defaults, so it builds
          // Finish{1.0, 0.015}.
          if (j >= given && !fd.fallback) return std::unexpected(too_few_fields(given, "MeshOp", d));
          if (auto t = take(fd, j < given ? &v[j + 1] : nullptr); !t) return std::unexpected(t.error());
        }
        return build(i, f);
      });
}
