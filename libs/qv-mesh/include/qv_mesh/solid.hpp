#pragma once
// Is a mesh one consistent closed solid? Counts over the faces welded by
// exact position, genus and signed volume. Accepts out-of-range indices.
#include <cstdint>
#include <optional>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh {

struct SolidTopology {
  // Present only for a closed, manifold mesh with at least one kept face.
  std::optional<int64_t> genus;
  uint64_t vertices = 0;
  uint64_t edges = 0;
  uint64_t faces = 0;
  uint64_t degenerate_faces = 0;
  uint64_t boundary_edges = 0;
  uint64_t non_manifold_edges = 0;
  uint64_t flipped_edges = 0;
  uint64_t components = 0;
  // Positive when the faces wind outward.
  double volume = 0.0;

  bool operator==(const SolidTopology&) const = default;
};

SolidTopology solid_topology(const TriMesh& mesh);

}  // namespace qv_mesh
