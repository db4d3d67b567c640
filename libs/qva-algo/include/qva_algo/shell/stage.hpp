#pragma once
// One arch at one stage as the shell build sees it, the tooth operations
// that place and tuck the teeth, and the model parts assembled from them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/cast/cast.hpp"
#include "qva_algo/shell/embrasure/fills.hpp"
#include "qva_algo/shell/params.hpp"

namespace qva_algo::shell {

namespace bridge {
class PairCache;
}

using qv_case::Fdi;
using qv_case::Mat4;

inline constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Stump {
  Mat4 placement = kIdentity;     // tooth frame -> world at this stage
  std::vector<uint32_t> indices;  // vertices below the gingival margin; empty: not tucked
};

struct ShellStage {
  std::span<const qv_mesh::TriMesh> teeth;
  const qv_mesh::TriMesh* gum = nullptr;
  std::span<const bool> cover;
  std::span<const Fdi> fdis;
  std::span<const Stump> stumps;
  Mat4 to_frame = kIdentity;
  const std::set<Fdi>* aligner_teeth = nullptr;
  // Bridges of pairs met before (none: every pair built anew); same bits.
  bridge::PairCache* bridges = nullptr;
};

Vec3 map_point(const Mat4& m, const Vec3& p);
Mat4 compose(const Mat4& a, const Mat4& b);  // a after b
Mat4 rigid_inverse(const Mat4& m);

std::vector<qv_mesh::TriMesh> stage_teeth(const std::map<Fdi, qv_mesh::TriMesh>& teeth,
                                          const std::map<Fdi, Mat4>& transforms);
qv_mesh::TriMesh transformed(const qv_mesh::TriMesh& mesh, const Mat4& m);
std::vector<std::vector<Vec3>> arch_teeth(std::span<const qv_mesh::TriMesh> teeth, const Mat4& m);
// Pointers into `points` and `meshes`: valid while they live.
std::vector<embrasure::Tooth> placed(std::span<const Fdi> fdis, const std::vector<std::vector<Vec3>>& points,
                                     std::span<const qv_mesh::TriMesh> meshes, const std::set<Fdi>* only);
std::vector<uint32_t> below_margin(std::span<const Vec3> tooth_frame_points, uint32_t crown_count);
std::vector<Vec3> tuck_below_margin(std::span<const Vec3> local, const Mat4& m, std::span<const uint32_t> indices,
                                    const cast::CastGrid& grid, std::span<const double> heights);
std::vector<std::vector<Vec3>> tucked_teeth(const ShellStage& stage, const std::vector<std::vector<Vec3>>& points,
                                            const cast::CastGrid& grid, std::span<const double> heights);

// Without `shared_walls` the gum prisms leave out the walls they share
// (`cast::gum_prisms`): the same solid, for a reader of its outside only.
ShellResult<qv_mesh::TriMesh> model_parts_at(const ShellStage& stage, double base_height_mm, double inset_mm,
                                             bool whole, bool shared_walls = true);
ShellResult<qv_mesh::TriMesh> model_parts(const ShellStage& stage, double base_height_mm, bool shared_walls = true);
ShellResult<qv_mesh::TriMesh> model_parts_inset(const ShellStage& stage, double base_height_mm, double inset_mm);
std::vector<Solid> contact_solids(const ShellStage& stage, const std::vector<std::vector<Vec3>>& points,
                                  const std::vector<std::vector<Vec3>>& tucked, std::span<const Vec3> gum_points,
                                  double inset_mm, bool whole);
std::vector<Solid> model_bridges(const ShellStage& stage, double model_voxel_mm);
qv_mesh::TriMesh largest_pieces(const qv_mesh::TriMesh& mesh, size_t n);

// Everything a printed aligner must not reach into: the teeth and the
// contact solids in the working frame, with one tooth number per face (0 for
// contact solids).
struct Reach {
  qv_mesh::TriMesh mesh;
  std::vector<uint8_t> tooth_of_face;
};
Reach reach_teeth(const ShellStage& stage);

}  // namespace qva_algo::shell
