/*
 * Labels the vertices of a dental arch scan from seed points, one label per vertex, and describes
 * the settings and diagnostics as JSON schemas. The pipeline validates its input, merges
 * coincident vertices, partitions a simplified mesh by face, carries those labels back to the full
 * mesh, then cleans them and optionally refines the borders. Between welding and the end, vertex
 * indices refer to the welded mesh when there is one; labels return to the caller's indexing just
 * before the output is filled in. Failures travel as unexpected values, and a failing stage ends
 * the run at once.
 */
#include "qva_algo/segmentation/segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/qem.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::segmentation {

namespace {

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Success also implies that there are vertices: with none, index 0 of the first face is already
// out of range. Coordinates are tested for every vertex, including those no face uses.
SegResult<void> check(std::span<const Vec3> vertices, std::span<const Tri> faces, MeshPart part) {
  if (faces.empty()) return std::unexpected(SegmentationError::bad_mesh(part, MeshFault::NoTriangles));
  for (const Tri& t : faces)
    for (uint32_t v : t)
      if (v >= vertices.size()) return std::unexpected(SegmentationError::bad_mesh(part, MeshFault::IndexOutOfRange));
  for (const Vec3& v : vertices)
    if (!finite3(v)) return std::unexpected(SegmentationError::bad_mesh(part, MeshFault::NotFinite));
  return {};
}

bool in_arch(qv_case::Fdi f, Arch arch) { return f.is_upper() == (arch == Arch::Upper); }

}  // namespace

// The tests are written as a negated range so that NaN is rejected too: every comparison with NaN
// is false, which a plain `x < lo || x > hi` would let through. The limits are repeated as
// literals in params_schema and must change together with it.
SegResult<void> Params::validate() const {
  if (!(target_faces >= 5000 && target_faces <= 200000))
    return std::unexpected(SegmentationError::target_faces(target_faces));
  if (!(eta_convex >= 0.01 && eta_convex <= 1.0)) return std::unexpected(SegmentationError::eta_convex(eta_convex));
  if (!(sigma >= 0.1 && sigma <= 10.0)) return std::unexpected(SegmentationError::sigma(sigma));
  return {};
}

SegResult<void> check_mesh(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  return check(vertices, faces, MeshPart::Simplified);
}

// Reduced meshes pass through single precision and come back as doubles, so their positions are
// rounded; a mesh already at or below the target is copied with its doubles intact.
SegResult<SimplifiedScan> decimate(std::span<const Vec3> vertices, std::span<const Tri> faces,
                                   uint64_t target_faces) {
  const uint64_t nf = faces.size();
  // This return also covers an empty face list, so the ratio below never divides by zero. Past it
  // the ratio is under 1: a target of 20000 for 80000 faces gives 0.25.
  if (target_faces >= nf) return SimplifiedScan{{vertices.begin(), vertices.end()}, {faces.begin(), faces.end()}};
  qv_mesh::TriMesh m;
  m.vertices.resize(vertices.size());
  for (size_t v = 0; v < vertices.size(); ++v)
    for (int i = 0; i < 3; ++i) m.vertices[v][i] = static_cast<float>(vertices[v][i]);
  m.faces.assign(faces.begin(), faces.end());
  const double ratio = static_cast<double>(target_faces) / static_cast<double>(nf);
  auto r = qv_geom::qem::decimate(m, qv_geom::qem::to_fraction(ratio, true));
  if (!r) return std::unexpected(SegmentationError::decimation(r.error().message()));
  SimplifiedScan out;
  out.vertices.resize(r->mesh.vertices.size());
  for (size_t v = 0; v < out.vertices.size(); ++v)
    for (int i = 0; i < 3; ++i) out.vertices[v][i] = static_cast<double>(r->mesh.vertices[v][i]);
  out.faces = std::move(r->mesh.faces);
  return out;
}

// Maps each seed's FDI number to the index of its nearest vertex by a full scan, so the cost is
// seeds times vertices. The indices are valid only for the vertex list passed in.
SegResult<std::map<uint16_t, size_t>> seed_vertices(std::span<const Vec3> vertices, std::span<const Seed> seeds) {
  std::map<uint16_t, size_t> out;
  if (seeds.empty()) return out;
  if (vertices.empty()) return std::unexpected(SegmentationError::invalid("no vertices to place the seeds on"));
  std::vector<std::pair<uint16_t, size_t>> found;
  found.reserve(seeds.size());
  for (const Seed& s : seeds) {
    size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (size_t v = 0; v < vertices.size(); ++v) {
      const double dx = vertices[v][0] - s.position[0], dy = vertices[v][1] - s.position[1], dz = vertices[v][2] - s.position[2];
      const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
      // The strict comparison keeps the lowest index when several vertices are equally near.
      if (d < best_d) {
        best_d = d;
        best = v;
      }
    }
    found.emplace_back(s.fdi.get(), best);
  }
  // Stability matters when a number is seeded twice: equal keys keep their input order and the
  // loop below overwrites, so the last seed wins. Seeds 11 at vertex 5, then 11 at vertex 9, leave
  // 11 at 9.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [label, v] : found) out[label] = v;
  return out;
}

SegResult<Output> run(const Input& input, const Params& params) {
  return run_with_progress(input, params, [](Phase) { return true; });
}

// The callback is asked before each phase starts, and a false answer ends the run with the
// cancelled error. Borders is announced only when refinement is on; Cleanup is announced either
// way.
SegResult<Output> run_with_progress(const Input& input, const Params& params, const Progress& progress) {
  if (auto ok = params.validate(); !ok) return std::unexpected(ok.error());
  if (auto ok = check(input.vertices, input.faces, MeshPart::Scan); !ok) return std::unexpected(ok.error());
  // Seeds of the other arch are dropped without an error, and finiteness is tested only on those
  // kept.
  std::vector<Seed> seeds;
  for (const Seed& s : input.seeds)
    if (in_arch(s.fdi, input.arch)) seeds.push_back(s);
  if (seeds.empty()) return std::unexpected(SegmentationError::no_seeds());
  for (const Seed& s : seeds)
    if (!finite3(s.position)) return std::unexpected(SegmentationError::seed_not_finite());

  auto step = [&](Phase p) -> SegResult<void> {
    if (!progress(p)) return std::unexpected(SegmentationError::cancelled());
    return {};
  };
  // A scan stored in pieces repeats the positions along its seams: welded,
  // they are no border of the scan.
  const std::optional<mesh::Welded> welded = mesh::weld_coincident(input.vertices, input.faces);
  // These views point into `welded` or into the caller's input, so `welded` has to outlive every
  // use of them.
  const std::span<const Vec3> vertices = welded ? std::span<const Vec3>(welded->vertices) : input.vertices;
  const std::span<const Tri> tris = welded ? std::span<const Tri>(welded->faces) : input.faces;

  if (auto ok = step(Phase::Simplify); !ok) return std::unexpected(ok.error());
  SimplifiedScan simple;
  // A supplied simplified mesh replaces the decimation, and target_faces then has no effect beyond
  // its range check.
  if (input.simplified) {
    simple = *input.simplified;
  } else {
    auto d = decimate(vertices, tris, params.target_faces);
    if (!d) return std::unexpected(d.error());
    simple = std::move(*d);
  }
  if (auto ok = check_mesh(simple.vertices, simple.faces); !ok) return std::unexpected(ok.error());

  if (auto ok = step(Phase::First); !ok) return std::unexpected(ok.error());
  const faces::FaceParams fp{params.eta_convex, params.sigma, 1e-4, 1500, 2};
  auto part = faces::segment_faces(simple.vertices, simple.faces, seeds, input.arch, fp);
  if (!part) return std::unexpected(part.error());

  if (auto ok = step(Phase::Transfer); !ok) return std::unexpected(ok.error());
  const std::vector<Edge> edges = mesh::unique_edges(tris);
  // A scan partitioned as it is keeps the labels of its own faces, unsmoothed:
  // the nearest-face transfer would tie on every border vertex.
  const bool itself = std::ranges::equal(simple.vertices, vertices) && std::ranges::equal(simple.faces, tris);
  // `itself` holds when decimation returned its plain copy, or when the supplied mesh equals the
  // welded one in values and order.
  auto transferred = itself ? transfer::own_labels(vertices.size(), vertices, tris, part->first)
                            : transfer::transfer_labels(vertices, edges, simple.vertices, simple.faces, part->first);
  if (!transferred) return std::unexpected(transferred.error());
  // Seeds are placed on the welded vertices, the same indexing as the labels and edges handed to
  // both cleanups.
  auto seed_at = seed_vertices(vertices, seeds);
  if (!seed_at) return std::unexpected(seed_at.error());
  auto unrefined = clean::clean_vertex_labels(*transferred, edges, *seed_at, itself ? 0 : 2);
  if (!unrefined) return std::unexpected(unrefined.error());

  Output out;
  out.unrefined_labels = std::move(*unrefined);
  if (params.refine) {
    if (auto ok = step(Phase::Borders); !ok) return std::unexpected(ok.error());
    auto refined = refine::refine_boundaries(vertices, tris, out.unrefined_labels, refine::RefineParams{});
    if (!refined) return std::unexpected(refined.error());
    if (auto ok = step(Phase::Cleanup); !ok) return std::unexpected(ok.error());
    // The last argument is 2 here even for a scan that was its own simplified mesh, unlike in the
    // first cleanup.
    auto cleaned = clean::clean_vertex_labels(*refined, edges, *seed_at, 2);
    if (!cleaned) return std::unexpected(cleaned.error());
    out.labels = std::move(*cleaned);
  } else {
    if (auto ok = step(Phase::Cleanup); !ok) return std::unexpected(ok.error());
    out.labels = out.unrefined_labels;
  }
  if (welded) {
    // Back to the scan's own vertices: the copies of a position share its label.
    auto unweld = [&](std::vector<uint16_t>& l) {
      // For six scan vertices with to_welded {0,1,2,2,1,3}, welded labels {0,11,11,12} become
      // {0,11,11,11,11,12}.
      std::vector<uint16_t> own(input.vertices.size());
      for (size_t v = 0; v < own.size(); ++v) own[v] = l[welded->to_welded[v]];
      l = std::move(own);
    };
    // Both vertex label lists need this; the face labels do not, as they index the simplified
    // faces.
    unweld(out.unrefined_labels);
    unweld(out.labels);
  }

  std::vector<uint16_t> teeth;
  for (uint16_t l : out.labels)
    if (l != 0) teeth.push_back(l);
  // std::unique drops only adjacent repeats, hence the sort. Labels {0,11,11,12} count as 2 teeth,
  // and a seeded tooth that kept no vertex is not counted.
  std::sort(teeth.begin(), teeth.end());
  teeth.erase(std::unique(teeth.begin(), teeth.end()), teeth.end());
  out.teeth = teeth.size();
  out.diagnostics = part->second;
  out.face_labels = std::move(part->first);
  out.simplified_vertices = std::move(simple.vertices);
  out.simplified_faces = std::move(simple.faces);
  return out;
}

qv_json::Value diagnostics_json(const FaceDiagnostics& d) { return *qv_json::to_value(d); }

namespace {
constexpr const char* kDraft = "https://json-schema.org/draft/2020-12/schema";

qv_json::Value unsigned_schema(const char* format, const char* description) {
  return {{"type", "integer"}, {"format", format}, {"minimum", 0}, {"description", description}};
}
}  // namespace

// No property is listed as required, so an empty object is valid, while unknown keys are refused.
qv_json::Value params_schema() {
  using qv_json::Value;
  Value arch = anatomy::arch_schema(true);
  arch["description"] = "Arch to segment (`upper` or `lower`); all the arches with a scan and\nseeds when absent.";
  arch["default"] = nullptr;
  Value target = unsigned_schema("uint", "Faces of the simplified scan of the first separation.");
  target["default"] = Params::kTargetFaces;
  // Replaces the minimum of 0 set by unsigned_schema.
  target["minimum"] = 5000;
  target["maximum"] = 200000;
  const Value props = {
      {"arch", arch},
      {"target_faces", target},
      {"eta_convex",
       {{"type", "number"},
        {"format", "double"},
        {"minimum", 0.01},
        {"maximum", 1.0},
        {"description", "Weight of the convex edges in the fold measure."},
        {"default", Params::kEtaConvex}}},
      {"sigma",
       {{"type", "number"},
        {"format", "double"},
        {"minimum", 0.1},
        {"maximum", 10.0},
        {"description", "Sharpness of the fold weights, `exp(-d / sigma)`."},
        {"default", Params::kSigma}}},
      {"refine", {{"type", "boolean"}, {"description", "Refine the boundaries at full resolution."}, {"default", true}}},
  };
  return {{"$schema", kDraft},
          {"title", "Params"},
          {"description", "Parameters of the segmentation."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props}};
}

// seed_shift_mm may be null and is left out of the required list, so readers must handle both
// forms of absence.
qv_json::Value diagnostics_schema() {
  using qv_json::Value;
  const Value props = {
      {"faces", unsigned_schema("uint64", "Faces of the simplified mesh.")},
      {"cg_iterations", unsigned_schema("uint64", "CG iterations of all the random walks.")},
      {"cg_residual",
       {{"type", "number"}, {"format", "double"}, {"description", "Largest final residual of the last walk."}}},
      {"seed_shift_mm",
       {{"type", {"number", "null"}},
        {"format", "double"},
        {"description", "Largest move of a seed by the re-centring (mm, 2 decimals)."}}},
      {"gum_seed_faces", unsigned_schema("uint64", "Faces constrained to the gingiva in the last walk.")},
      {"tooth_seed_faces", unsigned_schema("uint64", "Faces constrained to a tooth in the last walk.")},
  };
  return {{"$schema", kDraft},
          {"title", "FaceDiagnostics"},
          {"description", "Diagnostics of the first partition."},
          {"type", "object"},
          {"properties", props},
          {"required", {"faces", "cg_iterations", "cg_residual", "gum_seed_faces", "tooth_seed_faces"}}};
}

}  // namespace qva_algo::segmentation
