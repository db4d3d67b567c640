#pragma once
// Measures that compare two results: Hausdorff distances between point sets
// and between meshes, and the agreement of two label lists. Exhaustive (no
// spatial index); none where a measure is undefined for its inputs.
#include <cstdint>
#include <optional>
#include <span>

#include "qv_mesh/mesh.hpp"

namespace qv_geom::metrics {

using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// Largest distance from a point of `a` to its nearest point of `b`.
std::optional<double> hausdorff_points_directed(std::span<const Vec3f> a, std::span<const Vec3f> b);
std::optional<double> hausdorff_points(std::span<const Vec3f> a, std::span<const Vec3f> b);

// Largest distance from a vertex of `a` to the nearest point on a triangle of
// `b`. Faces of `b` that name a vertex out of range are skipped; none when
// `b` has no usable face.
std::optional<double> hausdorff_surface_directed(const TriMesh& a, const TriMesh& b);
std::optional<double> hausdorff_surface(const TriMesh& a, const TriMesh& b);

// Fraction of positions where the labels agree.
std::optional<double> label_agreement(std::span<const uint16_t> a, std::span<const uint16_t> b);
// The same over the positions where b differs from `ignored`.
std::optional<double> label_agreement_ignoring(std::span<const uint16_t> a, std::span<const uint16_t> b,
                                               uint16_t ignored);

}  // namespace qv_geom::metrics
