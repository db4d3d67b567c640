#pragma once
// Mesh measures and helpers shared by crown reconstruction, gingiva
// generation and the manual margin tool: edges, normals, volumes, scalar
// helpers, thin-wall faces, self-intersections, a k-d tree, topology and the
// level-set cut.
//
// Every sum runs in a stated order, so results are the same bits from run to
// run and on any number of threads. Index lists that do not fit the point or
// value lists they come with are refused with an invalid-input error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"

namespace qva_algo::reconstruct::geom {

using Vec3 = std::array<double, 3>;
using Face = std::array<uint32_t, 3>;
using Edge = std::array<uint32_t, 2>;
using qv_geom::GeomResult;

// ---- Measures and scalar helpers ------------------------------------------

// Sorted (low, high) pairs of the faces' edges, each once.
std::vector<Edge> unique_edges(std::span<const Face> faces);
// Number of edges at each of n vertices.
GeomResult<std::vector<uint32_t>> edge_degree(std::span<const Edge> edges, size_t n);
// Unit normal (unchanged when of zero length) and area of every face.
GeomResult<std::pair<std::vector<Vec3>, std::vector<double>>> tri_normals(std::span<const Vec3> points,
                                                                         std::span<const Face> faces);
// Area-weighted unit normal per point; zero for a point no face uses.
GeomResult<std::vector<Vec3>> vertex_normals(std::span<const Vec3> points, std::span<const Face> faces);
// Unit normal of the least-squares plane through `centre`; its sign is free.
Vec3 plane_normal(std::span<const Vec3> points, const Vec3& centre);
GeomResult<double> signed_volume(std::span<const Vec3> points, std::span<const Face> faces);
Vec3 mean(std::span<const Vec3> points);
// NaN for no values.
double median(std::span<const double> values);
// Linear interpolation on ascending positions; positions beyond the values
// given are not used.
double interp1(double x, std::span<const double> xp, std::span<const double> fp);
std::vector<double> interp_periodic(std::span<const double> queries, std::span<const double> xp,
                                    std::span<const double> fp, double period);
std::vector<double> unwrap(std::span<const double> angles);
std::vector<size_t> subsample(std::span<const size_t> indices, size_t n);
GeomResult<std::vector<double>> smooth_scalar(std::span<const double> values, std::span<const Edge> edges,
                                              size_t iterations, double lambda);
// Faces that face an opposite wall closer than `thickness`.
GeomResult<std::vector<bool>> thin_faces(std::span<const Vec3> points, std::span<const Face> faces, double thickness);
double point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// ---- Self-intersections ----------------------------------------------------

struct Box {
  Vec3 min{};
  Vec3 max{};
};

// Whether any edge of one triangle, as a closed segment, meets the other.
bool tri_tri(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b);
Box tri_box(const std::array<Vec3, 3>& t);
// Finite faces sorted by the minimum x of their boxes.
GeomResult<std::vector<uint32_t>> sweep_order(std::span<const Box> boxes, std::span<const Face> faces,
                                              std::span<const Vec3> points);
// Crossing pairs among the faces of `order` that `keep` accepts; unsorted.
GeomResult<std::vector<std::pair<uint32_t, uint32_t>>> sweep_pairs(
    std::span<const uint32_t> order, std::span<const Box> boxes, std::span<const Face> faces,
    std::span<const Vec3> points, const std::function<bool(uint32_t, uint32_t)>& keep);
GeomResult<std::vector<std::pair<uint32_t, uint32_t>>> self_intersecting_pairs(std::span<const Vec3> points,
                                                                               std::span<const Face> faces);
// Number of distinct faces in a crossing pair.
GeomResult<size_t> self_intersections(std::span<const Vec3> points, std::span<const Face> faces);

// Incremental detector of crossing pairs for a mesh whose faces stay fixed;
// the face list must outlive it.
struct Crossings {
  std::vector<uint64_t> vertex_face_offsets;
  std::vector<uint32_t> vertex_faces;
  std::vector<Box> boxes;
  std::vector<std::pair<double, uint32_t>> x_order;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::span<const Face> faces;
  size_t vertex_count = 0;

  static GeomResult<Crossings> create(std::span<const Vec3> points, std::span<const Face> faces);
  // Brings `pairs` up to date after the listed vertices moved.
  GeomResult<void> moved(std::span<const Vec3> points, std::span<const size_t> vertices);
};

// ---- k-d tree ---------------------------------------------------------------

struct KdTree {
  std::vector<Vec3> points;
  std::vector<uint32_t> order;
  std::vector<uint8_t> axes;

  struct Best {
    size_t index = static_cast<size_t>(-1);
    double d2 = std::numeric_limits<double>::infinity();
  };

  static KdTree create(std::span<const Vec3> points);
  void search(size_t lo, size_t hi, const Vec3& q, Best& best) const;
  // (point index, distance); none for an empty tree.
  std::optional<std::pair<size_t, double>> nearest(const Vec3& q) const;
};

// Distance from every query to its nearest target (+inf without targets).
std::vector<double> min_distances(std::span<const Vec3> queries, std::span<const Vec3> targets);

// ---- Topology ---------------------------------------------------------------

using FaceAdjacency = std::array<std::optional<uint32_t>, 3>;

std::vector<FaceAdjacency> face_adjacency(std::span<const Face> faces);
std::vector<std::vector<uint32_t>> boundary_loops(std::span<const Face> faces);
std::vector<bool> largest_face_component(std::span<const Face> faces);

struct Compacted {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::vector<size_t> kept;
};
GeomResult<Compacted> compact(std::span<const Vec3> vertices, std::span<const Face> faces);

// ---- Level-set cut ------------------------------------------------------------

struct Cut {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::vector<bool> positive;
  std::vector<uint32_t> edge_a;
  std::vector<uint32_t> edge_b;
  std::vector<double> edge_t;
};

// Refuses faces beyond the vertices or values and a margin outside [0, 0.5].
GeomResult<Cut> cut_mesh(std::span<const Vec3> vertices, std::span<const Face> faces, std::span<const double> values,
                         double margin);

}  // namespace qva_algo::reconstruct::geom
