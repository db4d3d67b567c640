#pragma once
// Defect counts of a mesh. Accepts out-of-range indices and counts them.
#include <cstdint>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh {

struct ValidationReport {
  uint64_t vertices = 0;
  uint64_t faces = 0;
  uint64_t out_of_range_faces = 0;
  uint64_t degenerate_faces = 0;
  uint64_t unreferenced_vertices = 0;
  uint64_t boundary_edges = 0;
  uint64_t non_manifold_edges = 0;
  uint64_t boundary_loops = 0;
  uint64_t components = 0;

  static ValidationReport of(const TriMesh& mesh);
  bool operator==(const ValidationReport&) const = default;
};

}  // namespace qv_mesh
