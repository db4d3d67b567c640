#pragma once
// Scan finishing: adjacency tables, face and vertex removal, cleaning, and
// the pipeline clean -> fill holes -> denoise -> decimate with its report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_geom/error.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::finish {

using qv_mesh::Face;
using qv_mesh::TriMesh;

// ---- Adjacency tables ----

// Faces around each vertex in compressed rows, ascending face ids; a face
// using a vertex at two corners is listed twice.
struct VertexFaces {
  std::vector<uint32_t> offsets;  // V + 1
  std::vector<uint32_t> faces;    // 3F
  std::span<const uint32_t> of(uint32_t v) const {
    return {faces.data() + offsets[v], size_t(offsets[v + 1] - offsets[v])};
  }
};

struct EdgeCount {
  uint64_t key;  // (min << 32) | max
  uint32_t count;
  bool operator==(const EdgeCount&) const = default;
};

struct EdgeCounts {
  std::vector<EdgeCount> edges;                     // strictly ascending keys
  std::vector<std::array<uint32_t, 3>> face_edges;  // edge id of each side (t0,t1), (t1,t2), (t2,t0)
};

// The mesh's faces must index its vertices (TriMesh::check).
VertexFaces vertex_faces(const TriMesh& mesh);
EdgeCounts edge_counts(std::span<const Face> faces);
std::vector<bool> border_vertices(const TriMesh& mesh);

// ---- Removal ----

// Removes the faces whose flag is false; face labels follow.
void retain_faces(TriMesh& mesh, const std::vector<bool>& keep);
// Removes the vertices no face uses, with their attributes.
void compact(TriMesh& mesh);

template <class T>
void pick(std::vector<T>& values, const std::vector<bool>& used) {
  size_t w = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (used[i]) values[w++] = std::move(values[i]);
  values.resize(w);
}

// Removes faces with a repeated index and all but the lowest copy of faces
// over the same three vertices (any order). Returns the number removed.
size_t remove_repeated_faces(TriMesh& mesh);

// ---- Report ----

struct FinishReport {
  size_t islands_removed = 0;
  size_t nonmanifold_fixed = 0;
  size_t degenerate_removed = 0;
  size_t fins_removed = 0;
  size_t spikes_fixed = 0;
  size_t holes_filled = 0;
  size_t holes_left = 0;
  size_t boundary_loops = 0;
  size_t faces_before = 0;
  size_t faces_after = 0;
  size_t vertices = 0;
  float max_error_mm = 0.0f;
  size_t non_manifold_edges = 0;
  size_t components = 0;
  float clean_s = 0.0f;
  float holes_s = 0.0f;
  float optimise_s = 0.0f;
  float denoise_max_mm = 0.0f;
  float denoise_s = 0.0f;
  bool operator==(const FinishReport&) const = default;
};

nlohmann::json to_json(const FinishReport& report);
// Fails when the value is not an object or a field has the wrong type.
std::expected<FinishReport, std::string> report_from_json(const nlohmann::json& value);

// ---- Cleaning and the pipeline ----

// Precondition: the mesh passed TriMesh::check. Writes the first five
// report fields.
TriMesh clean(const TriMesh& mesh, float min_island_fraction, FinishReport& report);

// The caller sets every field; these are the system's defaults.
struct FinishParams {
  size_t max_hole_edges = 0;  // 0: no limit
  float min_island_fraction = 1.0f;
  float max_error_mm = 0.015f;
  float denoise_mm = 0.01f;
  float max_normal_deg = 8.0f;
  float max_edge_mm = 0.3f;
  bool fill_holes = true;
  bool optimise = true;
};

enum class FinishStage { Clean = 0, FillHoles = 1, Optimise = 2 };

struct Finished {
  TriMesh mesh;
  FinishReport report;
};

GeomResult<Finished> finish_mesh(const TriMesh& mesh, const FinishParams& params,
                                 const std::function<void(FinishStage)>& progress,
                                 const std::function<bool()>& cancel);

}  // namespace qv_geom::finish
