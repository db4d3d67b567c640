/*
 * Counts the defects and the topology of a mesh. Faces that name a missing vertex are tallied and
 * left out first, so the degenerate, unreferenced, edge, loop and component counts describe the
 * remaining faces alone; degenerate faces stay in.
 */
#include "qv_mesh/validate.hpp"

#include "qv_mesh/topology.hpp"

namespace qv_mesh {

ValidationReport ValidationReport::of(const TriMesh& mesh) {
  ValidationReport r;
  const uint64_t nv = mesh.vertices.size();
  r.vertices = nv;
  r.faces = mesh.faces.size();

  TriMesh kept;
  kept.vertices = mesh.vertices;
  kept.faces.reserve(mesh.faces.size());
  // Later steps index by corner, so {0, 1, 7} in a four-vertex mesh must go before they run.
  for (const Face& f : mesh.faces)
    if (f[0] < nv && f[1] < nv && f[2] < nv) kept.faces.push_back(f);
  r.out_of_range_faces = r.faces - kept.faces.size();

  std::vector<bool> used(nv, false);
  for (size_t i = 0; i < kept.faces.size(); ++i) {
    const Face& f = kept.faces[i];
    // A NaN area compares false and does not count.
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2] || kept.face_area(i) <= 1e-12f) ++r.degenerate_faces;
    for (uint32_t v : f) used[v] = true;
  }
  for (bool u : used) r.unreferenced_vertices += !u;

  const EdgeAdjacency adj = EdgeAdjacency::build(kept);
  r.boundary_edges = adj.boundary.size();
  r.non_manifold_edges = adj.non_manifold_edge_count();
  r.boundary_loops = adj.boundary_loops().size();
  r.components = connected_components(kept).size();
  return r;
}

}  // namespace qv_mesh
