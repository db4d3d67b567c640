#pragma once
// Distance-field steps of the shell build: the closed model field, the gum
// relief, the wall, and the blockout along the insertion path.
#include <array>
#include <optional>
#include <utility>

#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/params.hpp"
#include "qva_algo/shell/stage.hpp"

namespace qva_algo::shell {

using qv_geom::sdf::SdfGrid;

ShellResult<SdfGrid> closed_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing);
ShellResult<SdfGrid> closed_grid_for(const qv_mesh::TriMesh& mesh, double voxel, double closing, double reach);
// The closed field for its surface alone: farther than a voxel from it the
// values hold the band (signed), the surface is that of closed_grid.
ShellResult<SdfGrid> closed_surface_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing);
// The closed field for a wall between levels `inner` and `outer` outside it
// (closed_grid_for's with `outer` as reach), for readers that take the
// wall's middle, farther than `side` from both levels, only by side: every
// value outside the surface but in that middle, where a voxel may hold a
// bound within it instead; inside only those within 1.75 voxels of the
// surface, deeper voxels hold the band (signed). The wall, its gum relief
// and the surface are those of closed_grid_for. A `side` of zero reads the
// whole wall.
ShellResult<SdfGrid> closed_wall_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing, double inner,
                                      double outer, double side = 0.0);
qv_mesh::TriMesh gum_surface(const ShellStage& stage);
// The model united with the gum sheet thickened by the clearance (an open
// sheet taken by its unsigned distance); none when there is no relief.
// Refuses a clearance of more than kMaxSheetVoxels voxels.
inline constexpr double kMaxSheetVoxels = 64.0;
ShellResult<std::optional<SdfGrid>> gum_relieved(const SdfGrid& grid, const qv_mesh::TriMesh& gum, double gum_clearance);
// The thickened sheet alone, every voxel of its band sampled.
ShellResult<std::optional<SdfGrid>> gum_sheet(const qv_mesh::TriMesh& gum, float voxel, float band,
                                              double gum_clearance);
ShellResult<SdfGrid> shell_grid(const SdfGrid& grid, const Design& d);
// The relieved field and its wall. With a `side`, for readers that take
// both, as closed_wall_grid's, farther than it inside the wall only by side:
// the relief queries no voxel whose union lands there, which may keep the
// field's value instead of the sheet's lower one.
ShellResult<std::pair<SdfGrid, SdfGrid>> relieved_shell(SdfGrid grid, const qv_mesh::TriMesh& gum, const Design& d,
                                                        double side = 0.0);

inline constexpr double kVerticalAxis = 0.999999999999;
ShellResult<SdfGrid> blockout_grid(const SdfGrid& grid, const qv_mesh::TriMesh& mesh,
                                   const std::array<double, 3>& axis, double tolerance_mm);
qv_mesh::TriMesh sweep_prisms(const qv_mesh::TriMesh& mesh, const std::array<double, 3>& axis, double jitter,
                              double outset);

}  // namespace qva_algo::shell
