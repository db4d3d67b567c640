/*
 * Builds the model, blockout and shell meshes of one stage. The parts, with bridges added for the
 * model side, become a closed grid; tasks turn that grid into meshes, and finish trims and reduces
 * each one. The closed grid is shared read-only by the tasks, so it has to be complete before they
 * start. Errors travel back as unexpected values, and the finished meshes are moved out of the
 * working frame last.
 */
#include "qva_algo/shell/build.hpp"

#include <chrono>
#include <cmath>

#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/shell/grids.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/shell/reduce.hpp"

namespace qva_algo::shell {

// The starting point of this clock is unspecified, so only differences between two readings mean
// anything.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Finished::record(const std::string& name, double seconds, Report& report) const {
  report.faces[name] = mesh.faces.size();
  report.full_faces[name] = full_faces;
  report.deviation_mm[name] = deviation_mm;
  report.seconds[name] = seconds;
}

// Keeps the largest pieces, then tries a reduction at t and, if that strays too far, at half of t.
// When neither passes, the full mesh is returned with a deviation of 0.
ShellResult<Finished> finish(qv_mesh::TriMesh mesh, size_t pieces, double t, const qv_case::Mat4& back) {
  qv_mesh::TriMesh full = largest_pieces(mesh, pieces);
  mesh = {};
  // Counted now because full may be moved from in the last return.
  const uint64_t F = full.faces.size();
  // The tree of the full mesh serves both reductions and the measure.
  MeshTree tree(full);
  for (double tol : {t, 0.5 * t}) {
    bool clean = false;
    auto reduced = reduce_to(full, tol, back, tree, &clean);
    if (!reduced) return std::unexpected(reduced.error());
    // An equal face count means nothing was removed, so the full mesh is returned without
    // measuring.
    if (reduced->faces.size() == F) break;
    auto full_tree = tree.get();
    if (!full_tree) return std::unexpected(full_tree.error());
    auto st = deviation_stats(full, *reduced, **full_tree);
    if (!st) return std::unexpected(st.error());
    // Both tries are held to the same limits, taken from t and not from tol: t = 0.02 allows a
    // maximum of 0.1 and a p999 of 0.02.
    if (st->max <= 5.0 * t && st->p999 <= t) return Finished{std::move(*reduced), F, st->max, clean};
  }
  return Finished{std::move(full), F, 0.0};
}

namespace {

// Has three states: no result when the output was not built, an error, or a finished mesh. The
// time is kept outside the result so that it is there in each case.
struct Task {
  std::optional<ShellResult<Finished>> result;  // none: not built
  double seconds = 0.0;
};

qv_mesh::TriMesh moved_back(const qv_mesh::TriMesh& m, const Mat4& inv) {
  qv_mesh::TriMesh out;
  out.vertices.reserve(m.vertices.size());
  // As the reduction moves its mesh for its checks.
  for (const auto& v : m.vertices) out.vertices.push_back(map_point_f(inv, v));
  out.faces = m.faces;
  return out;
}

}  // namespace

ShellResult<StageSolids> run(const ShellStage& stage, const Params& params, const Design& design,
                             const Outputs& outputs, Clock clock) {
  if (auto e = check(params, design)) return std::unexpected(*e);
  StageSolids out;
  Report& report = out.report;
  report.thickness_mm = design.thickness_mm;
  report.clearance_mm = design.clearance_mm;
  report.gum_clearance_mm = design.gum_clearance_mm;

  double t0 = clock();
  // The model alone meshes its closed field only, and the closing's first
  // field is read only outside the parts' solid where the closing passes a
  // voxel: the prisms may leave out their shared walls (the same solid).
  // The blockout and the shell read the field inside as well.
  const bool outside_only = !outputs.blockout && !outputs.shell && params.blockout_mm > 1.01 * params.model_voxel_mm;
  auto parts = model_parts(stage, params.base_height_mm, !outside_only);
  if (!parts) return std::unexpected(parts.error());
  report.seconds["parts"] = clock() - t0;
  const Mat4 inv = rigid_inverse(stage.to_frame);
  const bool model_side = outputs.model || outputs.blockout;

  t0 = clock();
  std::optional<qv_mesh::TriMesh> bridged;
  if (model_side) {
    const auto solids = model_bridges(stage, params.model_voxel_mm);
    if (!solids.empty()) {
      // Copied, not moved, because the shell task still reads the parts without bridges.
      bridged = *parts;
      for (const Solid& s : solids) {
        // Taken before the solid's vertices are appended: with 100 vertices already present, its
        // face {0, 1, 2} becomes {100, 101, 102}.
        const uint32_t base = static_cast<uint32_t>(bridged->vertices.size());
        for (const Vec3& p : s.vertices) bridged->vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
        for (const Tri& f : s.faces) bridged->faces.push_back({f[0] + base, f[1] + base, f[2] + base});
      }
    }
  }
  report.seconds["bridges"] = clock() - t0;

  // One grid can serve model and shell only if the voxels match and no bridges were merged, since
  // those would otherwise end up in the shell.
  const bool reuse = std::abs(params.model_voxel_mm - params.shell_voxel_mm) < 1e-12 && outputs.shell && !bridged;
  const double reach = design.thickness_mm + design.clearance_mm;
  t0 = clock();
  std::optional<SdfGrid> closed;
  if (model_side || reuse) {
    // The model alone reads only the closed surface; the blockout and the
    // shell read the field's values.
    const qv_mesh::TriMesh& source = bridged ? *bridged : *parts;
    // A reused grid needs values out to thickness plus clearance for the shell; without reuse the
    // reach passed is 0.
    auto g = !reuse && !outputs.blockout
                 ? closed_surface_grid(source, params.model_voxel_mm, params.blockout_mm)
                 : closed_grid_for(source, params.model_voxel_mm, params.blockout_mm, reuse ? reach : 0.0);
    if (!g) return std::unexpected(g.error());
    closed = std::move(*g);
  }
  report.seconds["closing"] = clock() - t0;
  std::optional<qv_mesh::TriMesh> closed_mesh;
  if (model_side) closed_mesh = largest_pieces(closed->to_mesh(), 1);

  const auto& a = params.insertion_axis;
  // Cosine between the insertion axis and +z: (0, 3, 4) gives 0.8, and an axis pointing down gives
  // a negative value, so it does not count as vertical.
  const bool vertical = a[2] / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) >= kVerticalAxis;
  const double tol = params.tolerance_mm;

  const auto model_task = [&]() -> Task {
    Task t;
    if (!closed_mesh) return t;
    const double s0 = clock();
    // finish consumes its argument, so it gets a copy; the blockout task may be reading
    // closed_mesh at the same moment.
    t.result = finish(*closed_mesh, 1, tol, inv);
    t.seconds = clock() - s0;
    return t;
  };
  const auto blockout_task = [&](const qv_mesh::TriMesh& source) -> Task {
    Task t;
    const double s0 = clock();
    auto g = blockout_grid(*closed, source, params.insertion_axis, tol);
    if (!g) {
      t.result = std::unexpected(g.error());
    } else {
      t.result = finish(g->to_mesh(), 1, tol, inv);
    }
    t.seconds = clock() - s0;
    return t;
  };
  const auto shell_task = [&]() -> Task {
    Task t;
    if (!outputs.shell) return t;
    const double s0 = clock();
    // The inner lambda gives the early error returns one exit, so the elapsed time is still
    // recorded below.
    t.result = [&]() -> ShellResult<Finished> {
      std::optional<SdfGrid> own;
      if (!reuse) {
        auto g = closed_grid_for(*parts, params.shell_voxel_mm, params.blockout_mm, reach);
        if (!g) return std::unexpected(g.error());
        own = std::move(*g);
      }
      const SdfGrid& grid = reuse ? *closed : *own;
      const qv_mesh::TriMesh gum = gum_surface(stage);
      auto relieved = gum_relieved(grid, gum, design.gum_clearance_mm);
      if (!relieved) return std::unexpected(relieved.error());
      // An empty optional from gum_relieved means there is no relieved grid, and the wall is then
      // made from the original one.
      auto wall = shell_grid(*relieved ? **relieved : grid, design);
      if (!wall) return std::unexpected(wall.error());
      return finish(wall->to_mesh(), 2, tol, inv);
    }();
    t.seconds = clock() - s0;
    return t;
  };
  const auto model_pair = [&]() -> std::pair<Task, Task> {
    const bool blockout_possible = outputs.blockout && closed && closed_mesh;
    // With a vertical axis the blockout reads the closed mesh and can run beside the model.
    // Otherwise it needs the reduced model as its source and has to wait for it.
    if (vertical) {
      if (!blockout_possible) return {model_task(), Task{}};
      return qv_jobs::join(model_task, [&] { return blockout_task(*closed_mesh); });
    }
    Task m = model_task();
    Task b;
    // A failed model leaves the blockout unbuilt, and the model's error is the one reported.
    if (blockout_possible && m.result && *m.result) b = blockout_task((*m.result)->mesh);
    return {std::move(m), std::move(b)};
  };
  auto [pair, shell] = qv_jobs::join(model_pair, shell_task);
  auto& [model, blockout] = pair;

  // Checked in this fixed order, so the error returned does not depend on which task ended first.
  // The results are dereferenced freely after this point.
  for (Task* t : {&model, &shell, &blockout})
    if (t->result && !*t->result) return std::unexpected(t->result->error());
  const std::pair<const char*, Task*> named[] = {{"model", &model}, {"shell", &shell}, {"blockout", &blockout}};
  // The model is built and recorded even when only the blockout was asked for; its mesh is handed
  // out below only if outputs.model is set.
  for (const auto& [name, t] : named)
    if (t->result) (*t->result)->record(name, t->seconds, report);
  if (model.result && outputs.model) {
    out.model = moved_back((*model.result)->mesh, inv);
    out.model_clean = (*model.result)->clean;
  }
  if (shell.result) out.shell = moved_back((*shell.result)->mesh, inv);
  if (blockout.result) out.blockout = moved_back((*blockout.result)->mesh, inv);
  return out;
}

}  // namespace qva_algo::shell
