#pragma once
// Turning triangle meshes into sparse signed distance fields.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/error.hpp"
#include "qv_geom/sdf/flood.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_geom/sdf/store.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::sdf::build {

using bvh::Bvh;
using bvh::ClosestHit;
using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// A block that may hold samples within the band, with the distance from its
// centre to the surface.
struct Candidate {
  IVec3 block;
  float distance;
  bool operator==(const Candidate&) const = default;
};

// Candidate blocks in ascending packed-key order.
GeomResult<std::vector<Candidate>> candidate_blocks(const Bvh& bvh, const Vec3f& origin,
                                                    float voxel_size, float band);
// The same blocks, each with the closest hit the descent found at its
// centre, within a reach of at least the hit's distance: the scan's
// `ClosestHit` forms take it instead of asking the tree again.
struct CandidateHit {
  IVec3 block;
  ClosestHit centre;
};
GeomResult<std::vector<CandidateHit>> candidate_hits(const Bvh& bvh, const Vec3f& origin,
                                                     float voxel_size, float band);
// One node of the descent: cube of `size` blocks at `corner`; results in descent order.
std::vector<Candidate> descend(const Bvh& bvh, const Vec3f& origin, float voxel_size, float band,
                               const IVec3& corner, int32_t size, const IVec3& upper);

// Angle-weighted pseudo-normals of a mesh for the inside test. Keeps a view
// of the mesh's faces: the mesh must outlive it.
class PseudoNormals {
 public:
  explicit PseudoNormals(const TriMesh& mesh);

  Vec3f feature_normal(const ClosestHit& hit) const;
  // The sample point lies outside: its offset from the closest point does not
  // point against the feature normal.
  bool is_outside(const Vec3f& point, const ClosestHit& hit) const;

  // Every element is written by the parallel build, so none is zeroed first.
  template <class T>
  using Array = qv_base::BigArray<T>;

  Array<Vec3f> face_normals;
  Array<std::array<Vec3f, 3>> edge_normals;  // slot k: edge opposite corner k
  Array<Vec3f> vertex_normals;

 private:
  const Vec3f& feature_normal_of(const ClosestHit& hit) const;
  std::span<const Face> faces_;
};

// Visitor of a block scan: (slot, voxel point, clamped distance, hit or
// null). Without a hit the distance is the band, or the bound a `Beneath`
// settled the voxel at.
using ScanVisitor = std::function<void(uint32_t, const Vec3f&, float, const ClosestHit*)>;

// Depths beyond which a caller reads only the sign of a sample: voxels
// farther than `outside` from the surface on its outer side, or `inside` on
// its inner side, may take the band value without a closest-point query.
// A voxel certainly outside the sampler's near band (0.75 voxel) and
// `above`, and nearer than `below` on either side, is read only as lying
// there (a surface extracted at a level of at least `below` plus a voxel
// never interpolates it): it takes an upper bound of its distance without a
// query, from the voxels before it in x, y and z. Zero: none.
// A voxel in the empty ball of an outside query lies outside, and its query
// looks only as far as `outside`; with `ball_inside`, one in the empty ball
// of an inside query likewise looks only as far as `inside`. That settles
// more voxels beyond the inside reach than their rows' neighbours do, which
// only a caller that reads nothing there may take.
// A voxel on the outer side (by the pseudo-normal of the last query in its
// row) whose distance lies above `outer_above` (and the near band) and below
// `outer_below`, or on the inner side between `inner_above` and
// `inner_below`, is likewise read only as lying there and takes such an
// upper bound; where the flood puts it on the other side it takes its own
// query. For the sealed build `outer_above` and `outer_below` are levels of
// the closed field outside it (the middle of a wall), the inner pair unused.
struct Reach {
  float outside = std::numeric_limits<float>::infinity();
  float inside = std::numeric_limits<float>::infinity();
  float below = 0.0f;
  bool ball_inside = false;
  float above = 0.0f;
  float outer_above = 0.0f;
  float outer_below = 0.0f;
  float inner_above = 0.0f;
  float inner_below = 0.0f;
  bool any() const {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return outside < inf || inside < inf || below > 0.0f || outer_below > outer_above || inner_below > inner_above;
  }
};

// Voxels a scan settled from a neighbour's distance instead of a query, with
// the side that neighbour's pseudo-normal gave.
struct Settled {
  flood::Mask voxels{};
  flood::Mask outward{};
};

// Distances from the 512 voxel points of a block to the mesh, each query
// bounded by the block radius and the previous voxel of its row.
void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit);
// The same scan where a voxel whose neighbour lies deeper than `reach` on
// one side (less the voxel step) is settled at the band without a query and
// recorded in `settled`; its side is only a guess until the flood confirms it.
void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const PseudoNormals& normals,
                const Reach& reach, Settled& settled);
// The same scan where the caller needs no value for a voxel whose distance
// is at least a bound: `unneeded(slot, bound)` true leaves it at the band
// without a query. The bound is proven from the block centre's or the row's
// previous distances, with a margin for their rounding.
using Unneeded = std::function<bool(uint32_t, float)>;
void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded);
// The same from the block centre's closest hit, which the caller's query
// found within a reach of at least its distance: the scan reads the hit's
// point and face instead of asking the tree again.
void scan_block(const Bvh& bvh, const IVec3& block, const ClosestHit& centre, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded);
// And a voxel the caller reads only by its side wherever its distance is at
// most a bound: `beneath(slot, bound)` true settles it at that bound without
// a query. The bound is the distance to a closest point found at one of its
// lower neighbours in x, y or z (or the point that settled that neighbour),
// with the same margin.
using Beneath = std::function<bool(uint32_t, float)>;
void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded,
                const Beneath& beneath);
void scan_block(const Bvh& bvh, const IVec3& block, const ClosestHit& centre, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded,
                const Beneath& beneath);
// The point of slot `s` of a block, as the scan computes it.
Vec3f voxel_point(const IVec3& block, uint32_t s, const Vec3f& origin, float voxel_size);
// The centre of a block, 3.5 voxels in on each axis, where the scan and the
// candidate search query it.
Vec3f block_centre(const IVec3& block, const Vec3f& origin, float voxel_size);

// Sampling result of one block.
struct Raw {
  std::vector<float> distances;  // 512, clamped to the effective band
  flood::Mask near{};            // distance at most 0.75 voxel
  flood::Mask outward{};         // hit and the pseudo-normal test says outside
  IVec3 block{};
  float centre_distance = 0.0f;
  Settled settled{};             // voxels settled beyond the reach
};

// With a reach, voxels beyond it hold the band (signed) instead of their
// distance; every sign, and every value within the reach, is the same.
// The repair of buried blocks redistances the blocks within `repair_band`
// (at least the band) of them: a caller sampling on a narrower band than a
// field it must match passes that field's band, and every value within the
// narrower band is the same.
GeomResult<SdfGrid> sample(const TriMesh& mesh, float voxel_size, float band, bool skip_repair,
                           const Reach& reach = {}, float repair_band = 0.0f);
GeomResult<SdfGrid> from_mesh(const TriMesh& mesh, float voxel_size, float band);
// Sealed build: closing of the mesh's solid by `radius`, without voids.
// With a reach, the closed field's values beyond it hold the band (signed)
// or, where they are read only by side, a bound that stays beyond it; those
// between `outer_above` and `outer_below` outside may hold a bound between
// them.
GeomResult<SdfGrid> closed(const TriMesh& mesh, float voxel_size, float band, float radius,
                           const Reach& read = {});
// Drops the connected components of negative enclosed volume (from two components on).
TriMesh without_cavities(const TriMesh& mesh);

// Blocks within reach of a near-zero negative voxel buried inside the solid:
// the grid's band, or `reach`.
KeySet buried_blocks(const SdfGrid& grid);
KeySet buried_blocks(const SdfGrid& grid, float reach);
// Flips single voxels whose six face neighbours all have the other sign.
void clean_isolated(SdfGrid& grid);

}  // namespace qv_geom::sdf::build
