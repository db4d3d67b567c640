#pragma once
// The scan as the manual tools see it: borrowed positions and triangles with
// the vertex adjacency, vertex normals and a nearest-neighbour index, built
// once per command run; the spherical brush and the stroke of brush dabs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_geom/knn.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::manual {

using Tri = std::array<uint32_t, 3>;

// The one error of the manual editing algorithms; its display text is the
// message itself.
struct ManualError {
  std::string text;
  const std::string& message() const { return text; }
  std::string debug() const { return "ManualError(" + text + ")"; }
  bool operator==(const ManualError&) const = default;
};

// Compressed vertex adjacency: the row of v is neighbors[offsets[v] ..
// offsets[v + 1]), ascending and without repeats.
struct Adjacency {
  std::vector<size_t> offsets{0};
  std::vector<uint32_t> neighbors;

  Adjacency() = default;
  Adjacency(size_t vertex_count, std::span<const Tri> triangles);
  // v below the vertex count.
  std::span<const uint32_t> neighbors_of(uint32_t v) const {
    return {neighbors.data() + offsets[v], neighbors.data() + offsets[v + 1]};
  }
};

// Unit area-weighted normal per vertex; zero where no triangle counts or the
// face normals cancel. Every triangle index must be below the vertex count.
std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> triangles);

// Borrows the positions and triangles: it must not outlive them.
class Scan {
 public:
  static std::expected<Scan, ManualError> make(std::span<const Vec3> vertices, std::span<const Tri> triangles);

  std::span<const Vec3> vertices;
  std::span<const Tri> triangles;
  std::vector<Vec3> normals;
  qv_geom::knn::KnnIndex index;
  Adjacency adjacency;

  size_t size() const { return vertices.size(); }

  // Vertices within `radius` of `point`, nearest first (query in f32).
  std::vector<std::pair<uint32_t, double>> within(const Vec3& point, double radius) const;
  std::optional<uint32_t> nearest(const Vec3& point) const;
  // One dab: the part of the ball that the mesh joins to the vertex nearest
  // to the centre; with a view direction, vertices turned away from the
  // viewer (relative to the hit vertex) are left out. Ascending ids.
  std::vector<uint32_t> brush(const Vec3& centre, double radius, const std::optional<Vec3>& view_dir) const;
  // A dab every half radius along the polyline; empty when a point or the
  // radius is not finite. Ascending ids. `stop`, asked now and then between
  // dabs, ends the stroke early with an empty list.
  std::vector<uint32_t> stroke(std::span<const Vec3> points, double radius, const std::optional<Vec3>& view_dir,
                               const std::function<bool()>& stop = {}) const;
  // The dabs `stroke` makes for these points and radius (those that can
  // reach a vertex), counted without making them.
  double stroke_dabs(std::span<const Vec3> points, double radius) const;

 private:
  Scan() = default;
  // Scratch flags of the vertex count, all zero between dabs.
  // The dab centres of one segment inside the vertices' box:
  // from + step * (scale * i / n) for i in [i0, i1].
  struct Run {
    Vec3 from, step;
    double scale, i0, i1, n;
  };
  std::vector<Run> runs(std::span<const Vec3> points, double radius) const;
  struct Scratch {
    std::vector<uint8_t> candidate, reached;
  };
  std::vector<uint32_t> dab(const Vec3& centre, double radius, const std::optional<Vec3>& view_dir,
                            Scratch& scratch) const;
  Vec3 lo_{}, hi_{};  // bounding box of the vertices
};

}  // namespace qva_algo::manual
