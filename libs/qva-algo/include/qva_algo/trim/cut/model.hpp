#pragma once
// What the trim needs of a labelled arch model (tooth, gum and crown meshes,
// tooth records, the open border) and the untrimmed shell field.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/cut/error.hpp"
#include "qva_algo/trim/tooth.hpp"

namespace qva_algo::trim::model {

struct ModelParts {
  qv_mesh::TriMesh tooth_mesh;  // faces with three labelled corners
  qv_mesh::TriMesh gum_mesh;    // faces with three label-0 corners
  qv_mesh::TriMesh crown_mesh;  // faces with three crown corners
  std::vector<Tooth> teeth;     // ascending tooth number
  std::vector<Vec3> border;     // open-edge vertices, ascending index
};

// Every face index below the vertex count, one label per vertex at most
// (fewer leave the rest unlabelled), and no more vertices than the budget.
inline constexpr size_t kMaxModelVertices = 50'000'000;

// InvalidInput for faces naming missing vertices, more labels than
// vertices, non-finite positions or a model beyond the budget.
TrimResult<ModelParts> parts(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
                             std::span<const uint16_t> labels, const std::map<qv_case::Fdi, std::pair<Vec3, Vec3>>& teeth,
                             const std::optional<std::set<qv_case::Fdi>>& selection);

// Finest voxel and widest closing the shell field accepts.
inline constexpr double kMinVoxel = 0.02;
inline constexpr double kMaxCloseVoxels = 64.0;

// The shell wall between clearance and clearance plus thickness over the
// closed, filled model (relieved over the gum when one is given).
TrimResult<qv_geom::sdf::SdfGrid> untrimmed_shell(const qv_mesh::TriMesh& model, double voxel_mm, double close_mm,
                                                  double clearance_mm, double thickness_mm,
                                                  const qv_mesh::TriMesh* gum, double gum_clearance_mm);

// Undirected edges [smaller, larger] used by exactly one face, ascending.
std::vector<std::array<uint32_t, 2>> open_edges(std::span<const qv_mesh::Face> faces);
// Odd number of upward crossings of a closed mesh.
bool inside(const qv_geom::bvh::Bvh& bvh, const qv_mesh::Vec3f& p);
qv_mesh::TriMesh sub_mesh(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
                          const std::function<bool(const qv_mesh::Face&)>& keep);

}  // namespace qva_algo::trim::model
