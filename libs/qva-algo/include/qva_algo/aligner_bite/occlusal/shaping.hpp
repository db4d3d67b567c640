#pragma once
// Making real aligners match the bite with aligners worn: the shaping limit
// over an arch's occlusal grid, the shaped shell mesh, the occlusal cutter
// of shell fields and the height-field solids it is built from.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/aligner_bite/occlusal/bite.hpp"

namespace qva_algo::aligner_bite::occlusal {

struct ShapingLimit {
  Raster<double> heights;  // lowest outer occlusal height; +inf: no cut
  Grid grid;
  double kept_thickness_mm = 0.0;
};

// Whether the arch's aligner must be shaped (the same test as shapes()).
bool needs_shaping(const Bite& bite, Arch arch, const ShapingParams& params);
// Widened by the four edge neighbours, then two 3x3 means; outside is 0.
Raster<double> smooth_grind(const Raster<double>& grind);
ShapingLimit shape_limit(std::span<const Vec3> points, const Bite& bite, Arch arch, std::span<const Label> covered,
                         const ShapingParams& params);

struct ShapedShell {
  qv_mesh::TriMesh mesh;
  Report report;
  std::optional<std::pair<double, double>> thickness_stats;  // 5th percentile, median
  size_t lowered = 0;
};
// Never fails: every problem gives the unshaped shell.
ShapedShell shape_shell(const qv_mesh::TriMesh& shell, const qv_mesh::TriMesh& model, const Bite& bite, Arch arch,
                        std::span<const Label> covered, const ShapingParams& params);

struct CutterSource;
// The cutter's field is sampled only on the blocks and tiles of the shell it
// is cut from, where a cut reads it; a shell built again (with bars) brings
// its further blocks in with `cover`.
struct OcclusalCutter {
  qv_geom::sdf::SdfGrid grid;  // at the shell's voxel and band
  size_t limited_cells = 0;
  std::shared_ptr<const CutterSource> source;
  qv_geom::sdf::KeySet sampled;  // the blocks the grid was sampled on

  std::expected<void, qv_geom::GeomError> cover(const qv_geom::sdf::SdfGrid& shell);
};
struct KeepBox {
  Vec3 min{0.0, 0.0, 0.0};
  Vec3 max{0.0, 0.0, 0.0};
};
// The model field is used up (offset in place). No cutter when nothing is
// to be removed.
std::expected<std::optional<OcclusalCutter>, qv_geom::GeomError> shape_cutter(
    qv_geom::sdf::SdfGrid& model, double clearance, const Bite& bite, Arch arch, std::span<const Label> covered,
    const ShapingParams& params, const Mat4& pose, std::span<const KeepBox> keep_boxes,
    const qv_geom::sdf::SdfGrid& shell);
// The cutter subtracted from the shell in place; the number of limited cells.
std::expected<size_t, qv_geom::GeomError> shape_field(qv_geom::sdf::SdfGrid& shell, qv_geom::sdf::SdfGrid& model,
                                                      double clearance, const Bite& bite, Arch arch,
                                                      std::span<const Label> covered, const ShapingParams& params,
                                                      const Mat4& pose, std::span<const KeepBox> keep_boxes);

// Closed solid under a height raster down to depth below its lowest height.
std::optional<qv_mesh::TriMesh> height_solid(const Raster<double>& heights, const Grid& grid, double depth);
// Closed solid above a limit up to depth over its highest finite height.
std::optional<qv_mesh::TriMesh> cut_solid(const ShapingLimit& limit, double depth);
std::optional<qv_mesh::TriMesh> envelope_solid(const Surface& surface, double depth);

}  // namespace qva_algo::aligner_bite::occlusal
