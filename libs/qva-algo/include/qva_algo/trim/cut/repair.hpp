#pragma once
// Repair of the handles that the trim cut leaves in a closed shell: short
// loops on the outer surface are cut and capped, one handle per round.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/cut/cap.hpp"
#include "qva_algo/trim/cut/error.hpp"

namespace qva_algo::trim {

// The shell's geometry as seen from the model, mm.
struct WallSpec {
  double outer_mm = 0.0;  // clearance plus wall thickness
  double inner_mm = 0.0;  // clearance
  double round_mm = 0.0;  // rounding radius of the trim edge, 0 for none
  double voxel_mm = 0.0;
};

namespace holes {

// The meshes the shell was made around, one BVH per mesh with faces.
struct Model {
  std::vector<qv_geom::bvh::Bvh> bvhs;

  static qv_geom::GeomResult<Model> make(std::span<const qv_mesh::TriMesh* const> meshes);
  // Smallest surface distance within `limit`, +inf when none.
  double distance(const Vec3& p, double limit) const;
};

struct Plugged {
  qv_mesh::TriMesh mesh;
  int64_t genus = 0;
  size_t repairs = 0;
};

// Longest loop a round considers, and the length up to which a loop off the
// outer band still counts.
inline constexpr double kMaxRepairLoop = 6.0;
inline constexpr double kShortLoop = 3.5;

Plugged plug_holes(qv_mesh::TriMesh mesh, const Model& model, const WallSpec& walls, bool genus_known,
                   int64_t genus);
// Whether a new cap face crosses a face near the caps.
bool cap_crosses(const Capped& capped, double margin);

}  // namespace holes
}  // namespace qva_algo::trim
