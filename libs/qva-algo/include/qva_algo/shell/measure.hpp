#pragma once
// Self-intersection and distance measures of shell meshes.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/params.hpp"

namespace qv_geom::bvh {
class Bvh;
}

namespace qva_algo::shell {

// The face pairs (i < j) of a mesh whose triangles cross, sorted; faces that
// share a vertex index are never a pair. Faces must index existing vertices.
std::vector<std::pair<uint32_t, uint32_t>> crossing_pairs(const qv_mesh::TriMesh& mesh);
// The pairs of those with at least one face marked (`marked` holds a flag
// per face).
std::vector<std::pair<uint32_t, uint32_t>> crossing_pairs_touching(const qv_mesh::TriMesh& mesh,
                                                                   std::span<const uint8_t> marked);

// Segment o..o+d against a triangle, bounds inclusive (exposed for tests).
bool segment_crosses(const std::array<double, 3>& o, const std::array<double, 3>& d, const std::array<double, 3>& t0,
                     const std::array<double, 3>& t1, const std::array<double, 3>& t2);

// Distance of every vertex of `s` to the surface of `w`, +inf where none.
ShellResult<std::vector<double>> wall_distances(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& w);

struct DeviationStats {
  double max = 0.0;
  double p999 = 0.0;
};
// Two-sided distances between the used vertices of a and the surface of b and back.
ShellResult<DeviationStats> deviation_stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b);
// The same, with the tree of `a` already built (`a_tree` must be Bvh::build(a)).
ShellResult<DeviationStats> deviation_stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b,
                                            const qv_geom::bvh::Bvh& a_tree);
ShellResult<double> deviation(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b);

}  // namespace qva_algo::shell
