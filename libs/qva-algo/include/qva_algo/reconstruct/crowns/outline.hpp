#pragma once
// Measurements of a tooth against its neighbours and its own outline:
// contact surfaces sampled across the label border with each neighbouring
// tooth, wall thickness along vertex normals, and the target points that
// pin rebuilt vertices to the crown's convex outline or to a contact.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::outline {

using geom::Edge;
using geom::Face;
using geom::Vec3;

// Samples on the contact with one neighbouring tooth, with horizontal unit
// normals pointing to the neighbour's side. The third coordinate is up.
struct ContactSurface {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  bool operator==(const ContactSurface&) const = default;
};

// One surface per usable neighbour, ascending by its tooth number.
std::vector<ContactSurface> contact_surfaces(std::span<const Vec3> points, std::span<const uint16_t> labels,
                                             std::span<const Edge> edges, uint16_t fdi, double slice_mm,
                                             double spacing_mm);

// Gap along the normal to the nearest other sheet within 2 mm (+inf none).
std::vector<double> thickness(std::span<const Vec3> points, std::span<const Face> faces,
                              std::span<const size_t> vertices);

using Targets = std::vector<std::optional<Vec3>>;

// Convex hull of 2-D points on a 1e-6 grid: closed list (first point
// repeated at the end); empty for fewer than 3 distinct points.
std::vector<std::array<double, 2>> hull2d(std::vector<std::array<double, 2>> pts);

Targets convex_targets(std::span<const Vec3> points, const std::vector<bool>& mask, const Vec3& axis,
                       std::span<const Vec3> queries, double margin, const std::vector<Vec3>* reference);

Targets contact_targets(std::span<const Vec3> points, std::span<const Vec3> normals,
                        std::span<const ContactSurface> contacts);

}  // namespace qva_algo::reconstruct::outline
