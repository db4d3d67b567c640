#pragma once
// Boundary refinement: redraws every border between two labels on the
// full-resolution scan by a two-label random walk on a thin band of
// triangles around it.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/segmentation/error.hpp"
#include "qva_algo/segmentation/graph.hpp"

namespace qva_algo::segmentation::refine {

struct RefineParams {
  double eta_convex = 0.2;
  double sigma = 0.25;
  double smooth_mm = 0.3;
  double band_mm = 2.5;
  double keep_fraction = 0.4;
  std::optional<double> gum_reach_mm = 0.8;
  double tolerance = 1e-6;
  uint64_t max_iterations = 6000;
};

// Refuses a label list whose length is not the vertex count and triangles
// that name missing vertices.
SegResult<std::vector<uint16_t>> refine_boundaries(std::span<const Vec3> vertices, std::span<const Tri> tris,
                                                   std::span<const uint16_t> labels, const RefineParams& params);

// (candidate, distance) for every candidate whose centre lies strictly
// closer than `radius` to a point, in candidate order. Refuses a candidate
// beyond the centres.
SegResult<std::vector<std::pair<uint32_t, double>>> min_distances_within(std::span<const Vec3> centres,
                                                              std::span<const uint32_t> candidates,
                                                              std::span<const Vec3> points, double radius);

// Walk value of every band triangle (ascending triangle indices), held at 1
// on the triangles of `lo` outside the band and at 0 on those of `hi`. With
// `lo` the gum (0), the triangles of every other label outside the band are
// held at 1 too: they are not `hi`.
SegResult<std::vector<double>> pair_walk(const graph::FaceGraph& g, std::span<const uint16_t> face_labels,
                                         std::span<const uint32_t> band, uint16_t lo, uint16_t hi,
                                         const RefineParams& params);

}  // namespace qva_algo::segmentation::refine
