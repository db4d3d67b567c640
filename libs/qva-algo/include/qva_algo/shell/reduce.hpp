#pragma once
// Reduction of closed shell meshes to a surface tolerance, slab by slab in
// parallel with the seams between slabs kept in place.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/params.hpp"

namespace qv_geom::bvh {
class Bvh;
}

namespace qva_algo::shell {

inline constexpr size_t kMinReduceFaces = 5000;
inline constexpr size_t kFacesPerSlab = 30000;
inline constexpr size_t kMaxSlabs = 64;
inline constexpr int kReducePasses = 4;

struct Slabs {
  std::vector<uint64_t> slab_of;
  std::vector<std::vector<uint32_t>> slab_faces;
  std::vector<uint32_t> run_starts;
  std::vector<uint32_t> vertex_faces;
  std::vector<bool> seam;

  static Slabs make(const qv_mesh::TriMesh& mesh);
  // The decimated mesh of one slab (ring faces dropped).
  ShellResult<qv_mesh::TriMesh> reduce_one(size_t slab, const qv_mesh::TriMesh& mesh, double tolerance,
                                           const std::vector<char>& frozen) const;
  // Fills every empty slot, slabs in parallel; the first failure in slab order.
  ShellResult<void> reduce(std::vector<std::optional<qv_mesh::TriMesh>>& slots, const qv_mesh::TriMesh& mesh,
                           double tolerance, const std::vector<char>& frozen) const;
};

// The slab results welded by bit-identical positions and compacted.
qv_mesh::TriMesh weld_slabs(const std::vector<std::optional<qv_mesh::TriMesh>>& slots);

// Every edge has exactly two faces and every face is in range: what
// TriMesh::validate reports as no out-of-range faces, boundary or
// non-manifold edges, without the rest of its report.
bool closed_manifold(const qv_mesh::TriMesh& mesh);

// The tree of a mesh (Bvh::build), built the first time it is read: a
// reduction reads it only to freeze faces around defects, and a mesh that
// comes back unreduced needs none.
class MeshTree {
 public:
  explicit MeshTree(const qv_mesh::TriMesh& mesh);
  MeshTree(const MeshTree&) = delete;
  MeshTree& operator=(const MeshTree&) = delete;
  ~MeshTree();
  ShellResult<const qv_geom::bvh::Bvh*> get();

 private:
  const qv_mesh::TriMesh& mesh_;
  std::unique_ptr<qv_geom::bvh::Bvh> tree_;
};

ShellResult<qv_mesh::TriMesh> reduce_to(const qv_mesh::TriMesh& mesh, double tolerance,
                                        const std::optional<qv_case::Mat4>& transform);
// The same with the tree of `mesh`, for a caller that measures against
// `mesh` afterwards. `clean`, when given, is set when the result is a
// reduction in which, moved by `transform`, the last pass found no crossing
// pair and no degenerate face (it is left false for `mesh` given back).
ShellResult<qv_mesh::TriMesh> reduce_to(const qv_mesh::TriMesh& mesh, double tolerance,
                                        const std::optional<qv_case::Mat4>& transform, MeshTree& tree,
                                        bool* clean = nullptr);
ShellResult<qv_mesh::TriMesh> reduce(const qv_mesh::TriMesh& mesh, double tolerance);

}  // namespace qva_algo::shell
