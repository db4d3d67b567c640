#pragma once
// Carries the face labels of the simplified scan to every vertex of the
// full-resolution scan: nearest face in double precision, near ties at label
// borders settled for gum first, then by the neighbours' labels.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qva_algo/segmentation/error.hpp"

namespace qva_algo::segmentation::transfer {

// Nearest point of triangle (a, b, c) to p.
Vec3 closest_tri(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);
// Nearest point of segment [a, b] to p and its squared distance.
std::pair<Vec3, double> seg_closest(const Vec3& p, const Vec3& a, const Vec3& b);

// Search structure over the simplified scan, for one call.
struct Target {
  Vec3 centre{};
  std::vector<std::array<Vec3, 3>> triangles;  // corners minus centre
  qv_geom::bvh::Bvh bvh;
  std::vector<size_t> vertex_face_offsets;
  std::vector<uint32_t> vertex_faces;

  // Refuses a face that names a missing vertex (the error of the index).
  static qv_geom::GeomResult<Target> create(std::span<const Vec3> vertices, std::span<const Tri> faces);
  // Squared distance from a centred point to face f; NaN for a missing face.
  double d2(const Vec3& centred, size_t f) const;
  // Faces around the corners of f no farther from p than its distance plus
  // `tol`, ascending; empty when fewer than two or when f is missing.
  std::vector<uint32_t> near_ties(std::span<const Tri> faces, const Vec3& p, size_t f, double tol) const;
};

// One label per full-resolution vertex. Refuses (as a transfer error) an
// empty simplified scan with vertices to label, fewer labels than faces, a
// face naming a missing vertex and an edge naming a missing vertex.
SegResult<std::vector<uint16_t>> transfer_labels(std::span<const Vec3> vertices, std::span<const Edge> edges,
                                                 std::span<const Vec3> simplified_vertices,
                                                 std::span<const Tri> simplified_faces,
                                                 std::span<const uint16_t> face_labels);

// The face labels of a mesh as labels of its own vertices, for a scan that
// was partitioned as it is: each vertex takes the label of the faces that
// hold the largest part of its corner angles (the lowest-numbered such face
// settles equal parts), so that a border vertex goes to neither side by
// rule; a vertex on no face is gum. Refuses fewer labels than faces and a face naming a missing vertex.
SegResult<std::vector<uint16_t>> own_labels(size_t vertex_count, std::span<const Vec3> vertices,
                                            std::span<const Tri> faces, std::span<const uint16_t> face_labels);

}  // namespace qva_algo::segmentation::transfer
