#pragma once
// The print check of one mesh and its sub-tests: the weld by exact position,
// crossing faces, the thinnest wall probed by inward rays, the places of
// through-holes, and the reach of an aligner shell to the teeth it wraps.
// Every function is pure; the same mesh and options give the same record on
// any number of threads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/error.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/printcheck/records.hpp"

namespace qva_algo::printcheck {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// Corner of a face that named a vertex beyond the input's list.
inline constexpr uint32_t kMissing = 0xFFFFFFFFu;

struct Welded {
  std::vector<Vec3f> positions;  // distinct, in order of first appearance
  std::vector<Face> faces;       // the input's faces, re-indexed
};

// Faces at each vertex: faces of v are list[offsets[v] .. offsets[v + 1]),
// ascending, once per corner.
struct VertexFaces {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> list;
  static VertexFaces build(size_t vertex_count, std::span<const Face> faces);
};

Welded weld(std::span<const Vec3f> positions, std::span<const Face> faces);
std::array<Vec3d, 3> corners(std::span<const Vec3f> positions, const Face& f);
bool degenerate(std::span<const Vec3f> positions, const Face& f);

// Crossing face pairs of a mesh, ascending by first then second face. Faces
// that share a vertex are never a pair: the shells' finder.
std::vector<std::array<uint32_t, 2>> crossing_pairs(const TriMesh& mesh);

struct Crossings {
  uint64_t count = 0;
  std::vector<std::array<uint32_t, 2>> first;  // at most 8
};
Crossings self_intersections(std::span<const Vec3f> positions, std::span<const Face> faces);

bool joined_near(std::span<const Vec3f> positions, std::span<const Face> faces, const VertexFaces& table,
                 uint32_t start, uint32_t target, const Vec3f& p, float r);

std::optional<double> min_thickness(std::span<const Vec3f> positions, std::span<const Face> faces,
                                    const qv_geom::bvh::Bvh& bvh, double limit, uint64_t samples);

// Places of the through-holes of a solid of genus g, at most g of them.
std::vector<Vec3d> hole_places(std::span<const Vec3f> positions, std::span<const Face> faces, int64_t genus);

PrintCheck check(const TriMesh& mesh, const CheckOptions& options);
void add_reach(PrintCheck& check, Reach reach);

// Distance of every shell vertex to the teeth, fins of far material.
qv_geom::GeomResult<Reach> shell_reach(std::span<const Vec3f> shell, const TriMesh& teeth,
                                       std::span<const qv_case::Fdi> face_teeth, double wall_mm,
                                       std::span<const TriMesh> bars);

}  // namespace qva_algo::printcheck
