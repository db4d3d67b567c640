#pragma once
// Umbrella fairing of chosen mesh regions, removal of sharp creases and
// relaxation of self-crossing faces. All on the calling thread, with every
// sum in a fixed order.
#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::fair {

using geom::Edge;
using geom::Face;
using geom::Vec3;
using qv_geom::GeomResult;

// Uniform graph Laplacian, applied matrix-free: (L x)_i = x_i - mean of the
// neighbours' x.
struct Umbrella {
  std::vector<size_t> offsets;
  std::vector<uint32_t> adjacent;
  std::vector<double> degree;

  // Refuses an edge endpoint at or beyond n.
  static GeomResult<Umbrella> create(std::span<const Edge> edges, size_t n);
  size_t size() const { return degree.size(); }
  // Empty for a vertex beyond the operator.
  std::span<const uint32_t> neighbours(size_t i) const {
    if (i + 1 >= offsets.size()) return {};
    return std::span(adjacent).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
  // Both refuse a field of another length than the vertex count.
  GeomResult<std::vector<double>> apply(std::span<const double> x) const;
  GeomResult<std::vector<double>> apply_t(std::span<const double> y) const;
};

// Weight pulling anchored free vertices towards where they are: one value,
// or one per vertex.
struct AnchorWeight {
  std::variant<double, std::vector<double>> w;
  static AnchorWeight uniform(double v) { return {v}; }
  static AnchorWeight per_vertex(std::vector<double> v) { return {std::move(v)}; }
};

// Moves the free vertices to minimise the umbrella operator over the row
// vertices plus the anchor pull. Flag and weight lists shorter than stated
// and faces beyond the points are refused.
GeomResult<std::vector<Vec3>> fair(std::span<const Vec3> points, std::span<const Face> faces,
                                   const std::vector<bool>& free, const std::vector<bool>& rows,
                                   const std::vector<bool>* anchors, const AnchorWeight& weight);
// The same with the umbrella of the faces' unique edges built once by the
// caller, for meshes faired many times; refuses one of another size.
GeomResult<std::vector<Vec3>> fair(std::span<const Vec3> points, const Umbrella& umbrella,
                                   const std::vector<bool>& free, const std::vector<bool>& rows,
                                   const std::vector<bool>* anchors, const AnchorWeight& weight);

// Ascending unlocked vertices on creases sharper than `threshold_deg`.
GeomResult<std::vector<size_t>> sharp_vertices(std::span<const Vec3> points, std::span<const Face> faces,
                                               double threshold_deg, const std::vector<bool>& locked);

struct Despiked {
  std::vector<Vec3> points;
  size_t despiked = 0;
  size_t sharp_left = 0;
};

GeomResult<Despiked> despike(std::span<const Vec3> points, std::span<const Face> faces, const std::vector<bool>& locked,
                             double threshold_deg, unsigned rings, const AnchorWeight& weight, unsigned max_cycles);

// Relaxes the vertices around crossing faces; returns the state with the
// fewest crossing pairs seen (the earliest of equals).
GeomResult<std::vector<Vec3>> untangle(std::span<const Vec3> points, std::span<const Face> faces,
                                       const std::vector<bool>& movable, std::span<const Edge> edges,
                                       unsigned max_cycles, unsigned sweeps);

// The crossing pairs of one face list kept from one untangling to the next
// of the same mesh: the next one tests again only the faces whose vertices
// moved since (found by their bits), with the same answer as a fresh search.
struct CrossingState {
  std::optional<geom::Crossings> crossings;
  std::vector<Vec3> at;  // the positions `crossings` describes
};
// With the mesh's umbrella of `edges` already built by the caller.
GeomResult<std::vector<Vec3>> untangle(std::span<const Vec3> points, std::span<const Face> faces,
                                       const std::vector<bool>& movable, std::span<const Edge> edges,
                                       const Umbrella& umbrella, unsigned max_cycles, unsigned sweeps,
                                       CrossingState& state);

}  // namespace qva_algo::reconstruct::fair
