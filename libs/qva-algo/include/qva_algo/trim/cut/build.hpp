#pragma once
// The working set of one trim pass: the equator parts in the warped space,
// the cutting build (slab and near field cut from the shell field, rim
// rounding, meshing with rim fills), the near fields and the smooth border.
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/bars.hpp"
#include "qva_algo/trim/cut/equator_field.hpp"
#include "qva_algo/trim/cut/pipeline.hpp"
#include "qva_algo/trim/cut/topology.hpp"
#include "qva_algo/trim/line.hpp"

namespace qva_algo::trim {

using qv_geom::sdf::SdfGrid;

struct EquatorParts {
  std::vector<qv_case::Fdi> order;  // arch order of the teeth with crown points
  std::vector<Tooth> teeth;         // warped crown, points and margin
  qv_mesh::TriMesh tooth_mesh;      // warped
  qv_mesh::TriMesh gum_mesh;        // warped
  std::optional<warp::PathWarp> warp;
  std::map<qv_case::Fdi, line::ToothLoop> covered;    // after the equator offset
  std::map<qv_case::Fdi, line::ToothLoop> uncovered;  // as surveyed
  Box bounds;                                         // of the warped meshes

  static TrimResult<EquatorParts> make(const TrimInput& input, double equator_offset_mm,
                                       qva_model::InsertionAxis axis, double thickness_mm, const Box& fallback);
  std::vector<double> surface(const grid::PlanGrid& grid, std::span<const bars::Bar> bars,
                              const cutter::FieldOffsets& offsets, double thickness_mm) const;
};

struct Cut {
  SdfGrid grid;                // cut and rounded (or redistanced)
  std::optional<SdfGrid> sharp;  // before rounding, with a positive rim radius
};

// The one fill support of a pass, keyed by its `out`.
using FillCache = std::optional<std::pair<double, SdfGrid>>;

struct Build {
  SdfGrid near;
  const SdfGrid* shell = nullptr;  // the input's, or `owned` once rebuilt
  std::optional<SdfGrid> owned;
  const TrimInput* input = nullptr;
  const grid::PlanGrid* grid = nullptr;
  double top = 0.0;
  const warp::PathWarp* warp = nullptr;
  double round_mm = 0.0;

  TrimResult<Cut> cut(std::span<const double> heights) const;
  TrimResult<qv_mesh::TriMesh> full(const Cut& cut) const;
  TrimResult<std::pair<qv_mesh::TriMesh, size_t>> mesh(const Cut& cut, const std::optional<Fill>& fill,
                                                       FillCache& cache) const;
};

// The signed field of an unwarped slab (`grid::slab_solid` of `grid`) on the
// blocks of `shell` and its interior tiles, the only voxels its intersection
// with the shell reads: the sampled distance with the pseudo-normal sign
// where the slab lies within the band, the band with the heightfield's side
// elsewhere. Blocks wholly outside are left out. With `read_within`, a voxel
// where the shell lies beyond it outside, or the slab beyond it on either
// side, takes the band with the heightfield's side without a query: their
// intersection then differs only at values beyond it, which a reader of its
// zero set and sign never interpolates.
TrimResult<SdfGrid> slab_field(const qv_mesh::TriMesh& slab, const grid::PlanGrid& grid, const SdfGrid& shell,
                               float read_within = std::numeric_limits<float>::infinity());

// Rim fills tried while the cut keeps handles; none when the wall keeps at
// least 0.4 mm beside the rounding.
std::vector<Fill> shell_fills(double thickness_mm, double radius_mm);
// The cutter removed from the field with a blend of two voxels.
TrimResult<void> cut_away(SdfGrid& field, const SdfGrid& cutter);
// The voxels of a field that cut_away, read afterwards only by its zero set
// and signs, takes only by side: a redistancing that feeds it need not
// query them. Holds `cutter` by reference.
qv_geom::sdf::ops::SideOnly cut_away_reads(const SdfGrid& cutter);

// What new bars stand on.
struct BarSource {
  std::optional<qv_geom::bvh::Bvh> teeth_bvh;
  std::optional<qv_geom::bvh::Bvh> gum_bvh;
  std::span<const Tooth> teeth;
  const qv_mesh::TriMesh* gum_mesh = nullptr;
  const std::map<qv_case::Fdi, line::ToothLoop>* loops = nullptr;
  double top = 0.0;
  const warp::PathWarp* warp = nullptr;

  static TrimResult<BarSource> make(const TrimInput& input, const EquatorParts* parts, double top);
  std::optional<line::ToothLoop> loop(const Tooth& tooth) const;
  bars::BarSource view() const;
};

// Near fields: the kept shell lies within `reach` of the crowns. From this
// reach on, the field is sampled on a lattice of twice the voxel and
// interpolated: its zero set is then smooth at the lattice's scale.
// Given `only` (blocks, ascending by packed key), a coarse field holds those
// blocks alone, with the values the whole field has there: the cut reads it
// on the shell's blocks and nowhere else.
inline constexpr float kCoarseNearReach = 1.5f;
using BlockList = std::vector<qv_geom::sdf::IVec3>;
TrimResult<SdfGrid> near_grid(const qv_mesh::TriMesh& mesh, double reach, float voxel, const BlockList* only = nullptr);
TrimResult<SdfGrid> smooth_near(const TrimInput& input, std::span<const qv_case::Fdi> order, double reach,
                                double end_reach, float voxel, const BlockList* only = nullptr);
TrimResult<SdfGrid> near_with_strips(SdfGrid near, std::span<const bars::Bar> bars, double reach, float voxel,
                                     const BlockList* only = nullptr);
// The blocks and interior tiles of a field, ascending by packed key.
BlockList field_blocks(const SdfGrid& field);

// The blocks of `blocks` (kept in order) the slab of `heights` on `plan`
// does not wholly remove. Every slab point within `margin` of a block lies
// over its footprint widened by the margin and below its top raised by it:
// a block whose top lies more than the margin below every node under that
// footprint is that far from the slab. With the field's band as the margin
// such a block reads the band after the cut whatever the near field holds
// there, so the near field is not sampled on it.
BlockList slab_kept_blocks(const BlockList& blocks, const grid::PlanGrid& plan, std::span<const double> heights,
                           float voxel, double margin);

// Selected teeth with at least 3 margin points and a crown, in arch order.
std::vector<qv_case::Fdi> smooth_order(std::span<const Tooth> teeth);
struct SmoothPoints {
  std::vector<Vec3> samples;  // the line, then the extra points
  std::vector<Vec3> line;
};
std::optional<SmoothPoints> smooth_points(const TrimInput& input, const Params& params, double shell_distance);

// The lower arch by the first tooth's quadrant (3, 4, 7, 8).
std::vector<qv_case::Fdi> arch_order_of(std::span<const qv_case::Fdi> teeth);

}  // namespace qva_algo::trim
