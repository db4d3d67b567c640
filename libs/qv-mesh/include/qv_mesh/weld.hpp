#pragma once
// Welding a triangle soup (three corners per triangle) into an indexed mesh.
#include <span>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh::io::weld {

// Corners merge when their keys agree. The tolerance is relative to the
// diagonal of the corners' bounding box: with eps = diagonal * tolerance
// positive and finite, a key is the corner rounded to a grid of cell eps;
// otherwise only bit-identical corners merge (+0 and -0 count as equal).
// Vertices are numbered in order of first appearance and keep the position of
// the first corner that produced them. Leftover corners (fewer than three)
// are ignored. The result has no attributes.
TriMesh weld_soup(std::span<const Vec3f> corners, float tolerance);

}  // namespace qv_mesh::io::weld
