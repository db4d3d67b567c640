#pragma once
// The trim of one arch at one stage: the untrimmed shell field cut along the
// trim surface of the edge mode, bars added where the joins are weak, the
// largest connected part kept and its handles repaired or opened by windows.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/bars.hpp"
#include "qva_algo/trim/checks.hpp"
#include "qva_algo/trim/cut/error.hpp"
#include "qva_algo/trim/cut/grid.hpp"
#include "qva_algo/trim/cut/params.hpp"
#include "qva_algo/trim/cut/windows.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_algo/trim/warp.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim {

// Builds the shell field again with the bar meshes (model space); the field
// must lie on the voxels of the input shell. An error is a text.
using RebuildFn = std::function<std::expected<qv_geom::sdf::SdfGrid, std::string>(std::span<const qv_mesh::TriMesh>)>;

// Borrowed for the duration of one call.
struct TrimInput {
  const qv_geom::sdf::SdfGrid& shell;  // the untrimmed wall, sampled on the world origin
  const qv_mesh::TriMesh& tooth_mesh;
  const qv_mesh::TriMesh& gum_mesh;
  const qv_mesh::TriMesh& crown_mesh;  // at least one face
  std::span<const Tooth> teeth;
  std::span<const Vec3> border;        // model border the trim border stays above
  double clearance_mm = 0.0;
  double thickness_mm = 0.0;
  const qv_geom::sdf::SdfGrid* cutter = nullptr;  // removed from every cut, blended over two voxels
  RebuildFn rebuild;                              // none: no bars are added
  bool equator_limit = false;                     // smooth mode: equators hold the border up
};

struct ToothLine {
  std::vector<Vec3> points;        // model space
  std::optional<qv_case::Fdi> fdi;  // none for the one line of the whole arch
  bool operator==(const ToothLine&) const = default;
};

struct Output {
  qv_mesh::TriMesh mesh;  // connected, positions and faces only
  std::vector<ToothLine> lines;
  grid::PlanGrid grid;
  std::vector<double> heights;  // per node, warped space with a warp, without the slots
  std::vector<holes::Slot> slots;
  std::vector<bars::Bar> bars;  // arch order
  std::vector<bars::Weak> weak;  // of the last cut
  std::optional<Fill> fill;
  std::optional<checks::Checks> checks;  // equator mode only
  std::optional<warp::PathWarp> warp;
  double round_mm = 0.0;  // the rim radius used
  size_t plugs = 0;
  size_t dropped_pieces = 0;
  int64_t genus = 0;
  double papilla_relief_mm = 0.0;  // 0 outside the smooth mode
  bool fallback = false;           // smooth border missing: scalloped
  Mode mode = Mode::Smooth;

  // Bilinear height of the trim surface, clamped to the grid's border cells.
  double surface_at(double x, double y) const;
};

// Plan grids beyond this many nodes are refused (a model far larger than
// an arch).
inline constexpr size_t kMaxPlanNodes = 16'000'000;

// One pass, and in the smooth mode up to two more with less papilla relief
// when the first comes apart or keeps handles.
// The refusals of `trim_once` that need no geometry: the parameter ranges,
// the clearance and the wall. Callers run it before building the shell.
TrimResult<void> check_params(const Params& params, double clearance_mm, double thickness_mm);
TrimResult<Output> run(const TrimInput& input, const Params& params);
TrimResult<Output> trim_once(const TrimInput& input, const Params& params);

namespace detail {
// The retry of `run` over any pass (tests give a scripted one).
using Pass = std::function<TrimResult<Output>(const TrimInput&, const Params&)>;
TrimResult<Output> papilla_retry(const TrimInput& input, const Params& params, const Pass& pass);
// A window candidate is taken when it lowers the genus, uncovers no tooth
// that was covered and keeps at least 95 % of the volume.
bool window_taken(int64_t genus, int64_t current_genus, std::span<const qv_case::Fdi> uncovered_before,
                  std::span<const qv_case::Fdi> uncovered, double volume, double current_volume);
}  // namespace detail

}  // namespace qva_algo::trim
