#pragma once
// Removal locks: how firmly a trimmed aligner holds on its teeth when pulled
// off along a straight path. A path is a shear (sx, sy): direction
// (sx, sy, 1), the aligner coming off towards +z. Model space, not warped.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::removal {

using qv_geom::bvh::Bvh;

// All three rounded to hundredths (ties to even).
struct Lock {
  double area_mm2 = 0.0;    // locked plan area
  double deep_mm2 = 0.0;    // area locked deeper than 0.25 mm from its edge
  double deepest_mm = 0.0;  // erosion steps that empty the region, times the step
  bool operator==(const Lock&) const = default;
};

struct Removal {
  Lock lock;
  Vec2 shear{0.0, 0.0};
  bool operator==(const Removal&) const = default;
};

// Grids beyond this many cells are not sampled: that shear gets no lock.
inline constexpr uint64_t kMaxLockCells = 16'000'000;

// One lock per shear, in order; none for a shear whose grid is over budget.
std::vector<std::optional<Lock>> removal_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh,
                                              const Bvh* teeth, std::span<const Vec2> shears, double step);
// Along one path at 0.15 mm; none when the grid is over budget.
std::optional<Removal> path_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh, const Bvh* teeth,
                                 Vec2 shear);
// The least locked of the mean path and four tilts towards it (0.3 mm),
// measured again at 0.15 mm.
std::optional<Removal> rigid_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh, const Bvh* teeth,
                                  std::span<const Vec2> shears);

// Erosion depth of a cell mask (x outer, y inner): the lock of the mask.
Lock erode_lock(std::vector<uint8_t> mask, size_t nx, size_t ny, double step);

// ceil((end - start) / step) values start + i * step.
std::vector<double> arange(double start, double end, double step);
// (z of each hit, triangle) along a ray: top - t * inv_len.
std::vector<std::pair<double, uint32_t>> heights(const Bvh& bvh, const qv_mesh::Vec3f& origin,
                                                 const qv_mesh::Vec3f& dir, double top, double inv_len);

inline auto json_record(qv_json::Tag<Lock>) {
  using namespace qv_json;
  return record<Lock>("Lock", field("area_mm2", &Lock::area_mm2), field("deep_mm2", &Lock::deep_mm2),
                      field("deepest_mm", &Lock::deepest_mm));
}
inline auto json_record(qv_json::Tag<Removal>) {
  using namespace qv_json;
  return record<Removal>("Removal", field("lock", &Removal::lock), field("shear", &Removal::shear));
}

}  // namespace qva_algo::trim::removal
