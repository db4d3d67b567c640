/*
 * Cuts the shell along a trim line and returns its largest piece together with a record of how the
 * cut was made. The run function hands trim_once to papilla_retry, which may repeat the whole pass
 * with half the papilla relief and then with none. A pass turns the edge mode into heights over a
 * plan grid, samples a field near the crowns on the blocks the cut needs, and cuts. It then adds
 * bars at weak joins and tries rim fills, plugs and windows while the surface still has handles.
 * The Build object, the height list and the list of sampled blocks are shared by these steps and
 * must change together.
 */
#include "qva_algo/trim/cut/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qva_algo/trim/cut/build.hpp"
#include "qva_algo/trim/cut/cutter.hpp"
#include "qva_algo/trim/cut/flat.hpp"
#include "qva_algo/trim/cut/repair.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/removal.hpp"
#include "common.hpp"

namespace qva_algo::trim {

namespace {

using qv_geom::sdf::SdfGrid;

using detail::round6;

// ceil(extent / step) saturating to an unsigned count, plus one.
size_t node_count(double lo, double hi, double step) {
  // An extent of 10 at step 0.4 gives 25 intervals and so 26 nodes.
  const double q = std::ceil((hi - lo) / step);
  // The negated test also catches a NaN quotient, not just a zero or negative extent.
  if (!(q > 0.0)) return 1;
  // Converting a double of 2^64 or more to an unsigned 64-bit integer is undefined, so the limit
  // is tested before the cast.
  if (q >= 18446744073709551615.0) return std::numeric_limits<size_t>::max();
  const auto n = static_cast<size_t>(q);
  return n == std::numeric_limits<size_t>::max() ? n : n + 1;
}

TrimResult<grid::PlanGrid> plan_grid(Vec2 lo, Vec2 hi, double step) {
  const size_t nx = node_count(lo[0], hi[0], step), ny = node_count(lo[1], hi[1], step);
  // Each axis is tested before the product, so a saturated count is refused before the
  // multiplication could wrap round.
  if (nx > kMaxPlanNodes || ny > kMaxPlanNodes || nx * ny > kMaxPlanNodes)
    return std::unexpected(TrimError::invalid_input("the plan grid of the model is beyond " +
                                                    std::to_string(kMaxPlanNodes) + " nodes"));
  // The grid keeps the exact box and not the step, so the real spacing can be a little finer: an
  // extent of 10.1 at step 0.4 gets 26 intervals of about 0.388.
  return grid::PlanGrid{lo, hi, nx, ny};
}

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Faces naming missing vertices or positions that are not finite would
// reach the ray structures and grids unchecked.
std::optional<TrimError> mesh_fault(const qv_mesh::TriMesh& m, const char* name) {
  const size_t n = m.vertices.size();
  for (const auto& f : m.faces)
    if (f[0] >= n || f[1] >= n || f[2] >= n)
      return TrimError::invalid_input(std::string("the ") + name + " mesh has a face naming a missing vertex");
  for (const auto& v : m.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      return TrimError::invalid_input(std::string("the ") + name + " mesh has a vertex that is not finite");
  return std::nullopt;
}

// The model-space heights with the bar caps; the equator parts make their own.
std::vector<double> capped(const grid::PlanGrid& g, std::span<const double> field, std::span<const bars::Bar> bar_list) {
  // Bars can only lower a height. A node out of reach of all bars keeps its field value, since its
  // lowest stays infinite.
  std::vector<double> h(field.begin(), field.end());
  if (bar_list.empty()) return h;
  for (size_t k = 0; k < h.size(); ++k) {
    const Vec2 p = g.node(k);
    double lowest = std::numeric_limits<double>::infinity();
    for (const bars::Bar& b : bar_list) {
      const Vec2 d = sub(b.end, b.start);
      // Position of the nearest point on the bar, from 0 at its start to 1 at its end. The floor
      // on the divisor lets a bar of zero length act as a single point. For a bar from (0,0) at z
      // 10 to (4,0) at z 12, the node (1,1) gets s = 4/16 = 0.25, lies 1 mm away, and is capped at
      // 10.5.
      const double s = std::clamp(dot(sub(p, b.start), d) / std::max(dot(d, d), 1e-12), 0.0, 1.0);
      if (norm(sub(p, add(b.start, scale(d, s)))) <= 1.75) {
        const double z = b.start_z + s * (b.end_z - b.start_z);
        if (z < lowest) lowest = z;
      }
    }
    if (lowest < h[k]) h[k] = lowest;
  }
  return h;
}

}  // namespace

// Bilinear interpolation between the four nodes round the point, with points outside the grid
// taking the height at its border. The heights are stored with y running fastest, hence the index
// ii * ny + jj. At least two nodes per axis are needed; the grids of trim_once have them, since
// their boxes are padded by 2 mm on each side and the step is at most 0.4.
double Output::surface_at(double x, double y) const {
  const size_t nx = grid.nx, ny = grid.ny;
  const double dx = nx >= 2 ? (grid.max[0] - grid.min[0]) / static_cast<double>(nx - 1) : 0.0;
  const double dy = ny >= 2 ? (grid.max[1] - grid.min[1]) / static_cast<double>(ny - 1) : 0.0;
  double u = (x - grid.min[0]) / dx, v = (y - grid.min[1]) / dy;
  u = std::min(std::max(u, 0.0), static_cast<double>(nx - 1));
  v = std::min(std::max(v, 0.0), static_cast<double>(ny - 1));
  const auto fl = [](double a, size_t cap) {
    const double f = std::floor(a);
    // A NaN coordinate passes through the clamps above, and the negated test sends it to cell 0
    // instead of into an undefined cast. The interpolated height is then NaN.
    const size_t i = !(f > 0.0) ? 0 : f >= 18446744073709551615.0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(f);
    return std::min(i, cap);
  };
  // The cap at n - 2 keeps i + 1 and j + 1 on the grid. On the far border u is nx - 1, so i
  // becomes nx - 2 and a becomes 1, which picks the last node exactly.
  const size_t i = fl(u, nx - 2), j = fl(v, ny - 2);
  const double a = u - static_cast<double>(i), b = v - static_cast<double>(j);
  const auto h = [&](size_t ii, size_t jj) { return heights[ii * ny + jj]; };
  return (1 - a) * ((1 - b) * h(i, j) + b * h(i, j + 1)) + a * ((1 - b) * h(i + 1, j) + b * h(i + 1, j + 1));
}

// Bounds are inclusive, and NaN or infinity fails them. A clearance of zero is allowed, a
// thickness of zero is not. The message spells the limits out by hand, so a changed limit has to
// be changed there too.
TrimResult<void> check_params(const Params& params, double clearance_mm, double thickness_mm) {
  if (!in_range(params.margin_gap_mm, -2.0, 5.0) || !in_range(params.scallop_mm, 0.0, 4.0) ||
      !in_range(params.papilla_relief_mm, 0.0, 3.0) || !in_range(params.equator_offset_mm, -2.0, 1.5) ||
      !in_range(params.extension_mm, 0.0, 4.0) || (params.round_mm && !in_range(*params.round_mm, 0.0, 1.0)))
    return std::unexpected(TrimError::invalid_input(
        "parameters out of range (margin_gap_mm -2..5, scallop_mm 0..4, papilla_relief_mm 0..3, equator_offset_mm "
        "-2..1.5, extension_mm 0..4, round_mm 0..1): " +
        params.debug()));
  const double c = clearance_mm, t = thickness_mm;
  if (!std::isfinite(c) || !(c >= 0.0) || !std::isfinite(t) || !(t > 0.0))
    return std::unexpected(TrimError::invalid_input("clearance " + qv_base::num_plain(c) + " and thickness " +
                                                    qv_base::num_plain(t) + " must be finite, the thickness positive"));
  return {};
}

// One complete pass with fixed parameters, ending at the first error. The heights it returns
// include the bars but not the window slots, which are returned separately.
TrimResult<Output> trim_once(const TrimInput& in, const Params& params) {
  // Parameters and inputs.
  if (auto r = check_params(params, in.clearance_mm, in.thickness_mm); !r) return std::unexpected(std::move(r.error()));
  const double c = in.clearance_mm, t = in.thickness_mm;
  // The near field is requested with a voxel size but no origin, and its blocks are compared with
  // the shell's by key. The keys mean the same place only if the shell starts at zero.
  if (!(in.shell.origin[0] == 0.0f && in.shell.origin[1] == 0.0f && in.shell.origin[2] == 0.0f))
    return std::unexpected(TrimError::invalid_input("the shell field must be sampled on the world origin"));
  if (in.crown_mesh.faces.empty()) return std::unexpected(TrimError::invalid_input("no crown surface"));
  const auto model_box = bounds(in.tooth_mesh, in.gum_mesh);
  if (!model_box) return std::unexpected(TrimError::invalid_input("the model is empty"));
  for (const auto& [m, name] : {std::pair{&in.tooth_mesh, "tooth"}, {&in.gum_mesh, "gum"}, {&in.crown_mesh, "crown"}})
    if (auto e = mesh_fault(*m, name)) return std::unexpected(*e);
  const double outer = c + t;
  const double top = model_box->max[2] + 5.0;
  const double bottom = model_box->min[2] - outer - 1.0;

  // Mode, with the scalloped fallback when the smooth border is missing.
  Output out;
  // From here on the local mode counts, not params.mode: after the fallback the two differ, and
  // the steps below must follow the scalloped road.
  Mode mode = params.mode;
  std::optional<SmoothPoints> smooth_pts;
  if (mode == Mode::Smooth) {
    smooth_pts = smooth_points(in, params, outer);
    if (!smooth_pts) {
      out.fallback = true;
      mode = Mode::Scalloped;
    }
  }
  out.mode = mode;

  // The road of the edge mode: plan grid, field, lines and reach.
  std::optional<EquatorParts> parts;
  std::vector<double> field;
  double reach = 0.0;
  // The 2 mm of padding lets the heights extend past the model on every side in plan.
  const Vec2 box_lo{model_box->min[0] - 2.0, model_box->min[1] - 2.0};
  const Vec2 box_hi{model_box->max[0] + 2.0, model_box->max[1] + 2.0};
  if (mode == Mode::Equator) {
    auto p = EquatorParts::make(in, params.equator_offset_mm, params.insertion_axis, t, *model_box);
    if (!p) return std::unexpected(p.error());
    parts = std::move(*p);
    out.warp = parts->warp;
    // The reported lines are taken back out of the warp when there is one, whereas the grid and
    // its heights stay in the space of parts->bounds.
    for (const auto& [f, l] : parts->covered) {
      ToothLine line{{}, f};
      for (const Vec3& q : l.points) line.points.push_back(parts->warp ? parts->warp->from_warp(q) : q);
      out.lines.push_back(std::move(line));
    }
    // The step follows the thickness between 0.1 and 0.3: a wall of 0.75 gives 0.225, one of 0.2
    // gives 0.1 and one of 1.2 gives 0.3.
    const double step = std::max(std::min(round6(0.3 * t), 0.3), 0.1);
    auto g = plan_grid({parts->bounds.min[0] - 2.0, parts->bounds.min[1] - 2.0},
                       {parts->bounds.max[0] + 2.0, parts->bounds.max[1] + 2.0}, step);
    if (!g) return std::unexpected(g.error());
    out.grid = *g;
    reach = outer + 1.5;
  } else if (mode == Mode::Smooth) {
    auto g = plan_grid(box_lo, box_hi, 0.4);
    if (!g) return std::unexpected(g.error());
    out.grid = *g;
    field = cutter::interpolated(out.grid, smooth_pts->samples, 3, 40.0, 3.0, top);
    out.lines.push_back({smooth_pts->line, std::nullopt});
    // A border below the gingival margin needs a wider field. With outer 0.8 and a gap of -1 the
    // reach is 0.8 + 1 + 3.5 = 5.3.
    reach = outer + std::max(-params.margin_gap_mm, 0.0) + 3.5;
  } else {
    auto margins = line::margin_points(in.teeth, mode != Mode::Straight, params.extension_mm);
    std::vector<Vec3> all;
    for (auto& [f, list] : margins) {
      // The floor is applied in place before the points are copied, so the interpolated field and
      // the reported lines use the same points.
      line::border_floor(list, in.border, params.extension_mm);
      all.insert(all.end(), list.begin(), list.end());
    }
    if (all.empty())
      return std::unexpected(TrimError::invalid_input("no tooth has a gingival margin of at least 3 points"));
    auto g = plan_grid(box_lo, box_hi, 0.4);
    if (!g) return std::unexpected(g.error());
    out.grid = *g;
    field = cutter::interpolated(out.grid, all, mode == Mode::Straight ? 2 : 4, 40.0, 3.0, top);
    for (auto& [f, list] : margins) out.lines.push_back({std::move(list), f});
    reach = params.extension_mm + 1.5;
  }
  const grid::PlanGrid& plan = out.grid;

  // Rim radius and voxel.
  const double rim = params.round_mm ? *params.round_mm : std::min(0.3 * t, 0.3);
  const float voxel_f = in.shell.voxel_size;
  const double voxel = voxel_f;
  // The rim is limited so that two radii still leave 1.5 voxels of the wall between them. At voxel
  // 0.2, a wall of 0.8 allows 0.25 and keeps its default of 0.24, a wall of 0.5 is cut back from
  // 0.15 to 0.1, and a wall of 0.3 or less gets a sharp edge.
  const double eff_rim = std::min(std::max(rim, 0.0), std::max((t - 1.5 * voxel) / 2.0, 0.0));
  // Kept apart from the requested radius: only the flag handed to the bars uses it, so the bars do
  // not change with round_mm.
  const double default_rim = std::min(0.3 * t, 0.3);
  const cutter::FieldOffsets offsets{outer, c, params.equator_offset_mm};

  // Heights for a list of bars.
  const auto heights_for = [&](std::span<const bars::Bar> bar_list, const SdfGrid& shell) {
    // The equator parts take the bars into account themselves, so capped and the flat wall step
    // are for the other modes only.
    std::vector<double> h = parts ? parts->surface(plan, bar_list, offsets, t) : capped(plan, field, bar_list);
    // Heights that are not finite, or that come within 1 mm of the top, are held at top - 1. With
    // the highest model point at 12, top is 17 and no height leaves this loop above 16. The flat
    // wall step comes after it and so works on finite heights.
    for (double& v : h)
      if (!std::isfinite(v) || !(v < top - 1.0)) v = top - 1.0;
    if (!parts) flat::under_flat_walls(plan, h, shell, t, top, bottom);
    return h;
  };
  std::vector<double> heights = heights_for({}, in.shell);

  // Near field, on the shell's blocks: the only ones the cut reads.
  const auto near_on = [&](const BlockList* only) {
    // Subtracting 3.5 undoes the constant added to the smooth reach above, so the two must be
    // changed together. A reach of 5.3 passes 2.8 here.
    return mode == Mode::Smooth ? smooth_near(in, smooth_order(in.teeth), reach, (reach - 3.5) + 1.0, voxel_f, only)
                                : near_grid(in.crown_mesh, reach, voxel_f, only);
  };
  // Nor on those the slab removes wholly (the warped slab aside).
  const auto near_needs = [&](const SdfGrid& shell, std::span<const double> h) {
    BlockList all = field_blocks(shell);
    // With a warp no block is left out, because the heights then belong to the warped plan and not
    // to the shell's own coordinates. Otherwise the shell's band plus one voxel is passed as the
    // margin.
    return out.warp ? all : slab_kept_blocks(all, plan, h, voxel_f, double(shell.band) + voxel);
  };
  BlockList near_blocks = near_needs(in.shell, heights);
  TrimResult<SdfGrid> near = near_on(&near_blocks);
  if (!near) return std::unexpected(near.error());
  const auto key = [](const qv_geom::sdf::IVec3& b) { return qv_geom::sdf::pack(b); };
  // The set operations below need both block lists sorted in this order; a list in another order
  // would give wrong differences and unions.
  const auto before = [&](const qv_geom::sdf::IVec3& x, const qv_geom::sdf::IVec3& y) { return key(x) < key(y); };

  // First cut.
  Build build;
  // Build holds plain pointers to the input, the shell, the grid and the warp, the last two inside
  // out. So out must stay where it is, with its grid and warp unchanged, until the last cut is
  // done.
  build.near = std::move(*near);
  build.shell = &in.shell;
  build.input = &in;
  build.grid = &plan;
  build.top = top;
  build.warp = out.warp ? &*out.warp : nullptr;
  build.round_mm = eff_rim;
  auto cut = build.cut(heights);
  if (!cut) return std::unexpected(cut.error());
  auto mesh = build.full(*cut);
  if (!mesh) return std::unexpected(mesh.error());

  // Weak joins, and bars where the caller can rebuild the shell.
  bars::Joins joins = bars::weak_pairs(*mesh, in.teeth, t, outer);
  std::vector<bars::Bar> bar_list;
  // Without a rebuild callback no bars are made, and the weak joins are only reported in the
  // result.
  if (in.rebuild) {
    const bool fills_flag = !shell_fills(t, std::max(default_rim, 0.0)).empty();
    std::vector<qv_case::Fdi> ids;
    for (const Tooth& tooth : in.teeth) ids.push_back(tooth.fdi);
    const std::vector<qv_case::Fdi> order = arch_order_of(ids);
    const auto pos = [&](qv_case::Fdi f) {
      // A tooth that is not in the arch order gets the position past the end and so sorts last.
      return static_cast<size_t>(std::find(order.begin(), order.end(), f) - order.begin());
    };
    std::optional<BarSource> source;
    // Bars change the shell, which can show further weak pairs, so a second round may add bars for
    // those. A pair that already has its bar is not given another, and the loop ends when no new
    // pair is left.
    for (int iteration = 0; iteration < 2; ++iteration) {
      std::vector<std::pair<qv_case::Fdi, qv_case::Fdi>> pairs;
      for (const bars::Weak& w : joins.weak) {
        const bool have = std::any_of(bar_list.begin(), bar_list.end(), [&](const bars::Bar& b) { return b.a == w.a && b.b == w.b; });
        if (!have) pairs.emplace_back(w.a, w.b);
      }
      if (pairs.empty()) break;
      // Built once, on the first need, and kept for the second round.
      if (!source) {
        auto s = BarSource::make(in, parts ? &*parts : nullptr, top);
        if (!s) return std::unexpected(s.error());
        source = std::move(*s);
      }
      const bars::BarSource view = source->view();
      for (const auto& [a, b] : pairs) {
        const auto find = [&](qv_case::Fdi f) -> const Tooth* {
          for (const Tooth& tooth : source->teeth)
            if (tooth.fdi == f) return &tooth;
          return nullptr;
        };
        const Tooth* ta = find(a);
        const Tooth* tb = find(b);
        if (!ta || !tb) continue;
        const auto la = source->loop(*ta), lb = source->loop(*tb);
        bar_list.push_back(bars::bar(a, b, ta->crown, tb->crown, la ? &*la : nullptr, lb ? &*lb : nullptr, view, c,
                                     outer, fills_flag, source->warp));
      }
      // Bars of both rounds end up in one order along the arch, whichever round added them. The
      // rebuild gets the full list each time, not just the new bars.
      std::stable_sort(bar_list.begin(), bar_list.end(), [&](const bars::Bar& x, const bars::Bar& y) {
        return std::pair{pos(x.a), pos(x.b)} < std::pair{pos(y.a), pos(y.b)};
      });
      std::vector<qv_mesh::TriMesh> meshes;
      for (const bars::Bar& b : bar_list) meshes.push_back(b.mesh);
      cut = TrimResult<Cut>{};  // released before the shell is built again
      auto rebuilt = in.rebuild(meshes);
      if (!rebuilt) return std::unexpected(TrimError::distance_field(rebuilt.error()));
      // The near field already sampled is kept, which works only if the rebuilt shell has the same
      // origin and voxel size.
      if (!(rebuilt->origin[0] == 0.0f && rebuilt->origin[1] == 0.0f && rebuilt->origin[2] == 0.0f) ||
          !(rebuilt->voxel_size == in.shell.voxel_size))
        return std::unexpected(
            TrimError::invalid_input("the shell built again with the bars is not on the voxels of the shell"));
      // Computed afresh from the full bar list and the rebuilt shell, not by lowering the earlier
      // heights.
      heights = heights_for(bar_list, *rebuilt);
      // The crowns' field on the blocks the rebuilt shell and the bars' lower
      // heights add.
      const BlockList now = field_blocks(*rebuilt);
      const BlockList needed = near_needs(*rebuilt, heights);
      BlockList fresh, both;
      // Only missing blocks are sampled and merged in: if A, B and C are needed and A and B are
      // there, just C is computed. Blocks no longer needed are kept.
      std::set_difference(needed.begin(), needed.end(), near_blocks.begin(), near_blocks.end(), std::back_inserter(fresh), before);
      if (!fresh.empty()) {
        auto more = near_on(&fresh);
        if (!more) return std::unexpected(more.error());
        if (auto r = build.near.union_(*more); !r) return std::unexpected(geom(r.error()));
        std::set_union(near_blocks.begin(), near_blocks.end(), fresh.begin(), fresh.end(), std::back_inserter(both), before);
        near_blocks = std::move(both);
      }
      // Consumes the near field and hands back a new one, so it has to follow the union above. It
      // is given all blocks of the rebuilt shell, not only those the slab keeps.
      auto widened = near_with_strips(std::move(build.near), bar_list, reach, voxel_f, &now);
      if (!widened) return std::unexpected(widened.error());
      build.near = std::move(*widened);
      build.owned = std::move(*rebuilt);
      // The pointer is taken after the move into build.owned, since rebuilt no longer holds the
      // shell by then. The block lists above had to be read from rebuilt before that.
      build.shell = &*build.owned;
      cut = build.cut(heights);
      if (!cut) return std::unexpected(cut.error());
      mesh = build.full(*cut);
      if (!mesh) return std::unexpected(mesh.error());
      // Replaces the earlier finding, so the weak joins in the result are those that remain with
      // the bars in place.
      joins = bars::weak_pairs(*mesh, in.teeth, t, outer);
    }
  }

  // Caps off the aligner, then the largest part.
  if (!joins.detached.empty()) return std::unexpected(TrimError::comes_apart(joins.detached));
  auto [kept, dropped] = largest_piece(std::move(*mesh));
  if (kept.faces.empty())
    return std::unexpected(TrimError::invalid_input("nothing of the shell is left above the trim line"));
  qv_mesh::TriMesh current = std::move(kept);
  // The genus counts the handles of the surface: a closed shell without a hole through it has 0,
  // and each hole adds one. All steps below try to bring it down and are skipped at 0.
  int64_t g = genus(current);

  // Rim fills.
  FillCache cache;
  std::optional<Fill> taken;
  if (g > 0)
    for (const Fill& fill : shell_fills(t, eff_rim)) {
      auto cand = build.mesh(*cut, fill, cache);
      if (!cand) return std::unexpected(cand.error());
      const int64_t gc = genus(cand->first);
      // The first fill taken must improve on the unfilled mesh; after that a tie goes to the later
      // fill. Starting at genus 2, fills giving 2, 1 and 1 lead to the first being passed over,
      // the second taken and the third taken in its place.
      if (gc < g || (taken && gc == g)) {
        current = std::move(cand->first);
        dropped = cand->second;
        g = gc;
        taken = fill;
        if (gc == 0) break;
      }
    }

  // Hole repair, then windows.
  size_t plugs = 0;
  std::vector<holes::Slot> slots;
  if (g > 0) {
    std::vector<const qv_mesh::TriMesh*> model_meshes{&in.tooth_mesh, &in.gum_mesh};
    // Bars count as part of the model, so distances to the wall are measured from them as well.
    for (const bars::Bar& b : bar_list) model_meshes.push_back(&b.mesh);
    auto model = holes::Model::make(model_meshes);
    if (!model) return std::unexpected(geom(model.error()));
    const WallSpec walls{outer, c, eff_rim, voxel};
    holes::Plugged plugged = holes::plug_holes(std::move(current), *model, walls, true, g);
    current = std::move(plugged.mesh);
    g = plugged.genus;
    plugs = plugged.repairs;
    const double limit = 2.0 * voxel + outer + 0.3;
    std::optional<std::vector<qv_case::Fdi>> uncovered;
    // Up to three tries with growing windows: at voxel 0.2 the size argument is 0.45, 0.9 and
    // 1.35. Slots add up over accepted tries, and each try applies all of them to the heights
    // without slots.
    for (int i = 1; i <= 3 && g > 0; ++i) {
      const auto fresh = holes::window_cuts(current, *model, walls, build.warp, i * std::max(1.5 * voxel, 0.45));
      if (fresh.empty()) break;
      std::vector<holes::Slot> all = slots;
      all.insert(all.end(), fresh.begin(), fresh.end());
      std::vector<double> h2 = heights;
      holes::apply_slots(plan, h2, all, top);
      // Slots raise the heights; were a block kept that the near field lacks,
      // it is sampled there first.
      const BlockList needed = near_needs(*build.shell, h2);
      if (!std::includes(near_blocks.begin(), near_blocks.end(), needed.begin(), needed.end(), before)) {
        BlockList extra, both;
        std::set_difference(needed.begin(), needed.end(), near_blocks.begin(), near_blocks.end(), std::back_inserter(extra), before);
        auto more = near_on(&extra);
        if (!more) return std::unexpected(more.error());
        if (auto r = build.near.union_(*more); !r) return std::unexpected(geom(r.error()));
        std::set_union(near_blocks.begin(), near_blocks.end(), extra.begin(), extra.end(), std::back_inserter(both), before);
        near_blocks = std::move(both);
      }
      auto cut2 = build.cut(h2);
      if (!cut2) return std::unexpected(cut2.error());
      // Uses the fill chosen above, so a candidate differs from the current mesh by its windows
      // and plugs and not by another rim.
      auto cand = build.mesh(*cut2, taken, cache);
      if (!cand) return std::unexpected(cand.error());
      cut2 = TrimResult<Cut>{};
      // The genus of this new mesh is not known yet, so plug_holes counts it and ignores the 0.
      holes::Plugged p = holes::plug_holes(std::move(cand->first), *model, walls, false, 0);
      // Measured once for the mesh before the first window; afterwards the list of the accepted
      // candidate is carried on.
      if (!uncovered) uncovered = holes::uncovered_teeth(current, in.teeth, limit);
      const auto now = holes::uncovered_teeth(p.mesh, in.teeth, limit);
      // A refused window ends the search, and the current mesh stays with its own counts and
      // slots.
      if (!detail::window_taken(p.genus, g, *uncovered, now, holes::volume(p.mesh), holes::volume(current))) break;
      current = std::move(p.mesh);
      g = p.genus;
      // Set, not added: the candidate was cut anew from the shell, so the earlier plugs are not in
      // it.
      plugs = p.repairs;
      dropped = cand->second;
      uncovered = now;
      slots = std::move(all);
    }
  }

  // Checks and the removal lock of the equator mode.
  if (parts) {
    std::vector<checks::LoopEntry> loops;
    for (const auto& [f, l] : parts->covered) loops.emplace_back(f, &l);
    checks::Checks ch = checks::checks(loops, current, build.warp, parts->order, params.equator_offset_mm, outer,
                                       params.insertion_axis == qva_model::InsertionAxis::Common);
    auto mesh_bvh = qv_geom::bvh::Bvh::build(current);
    if (!mesh_bvh) return std::unexpected(geom(mesh_bvh.error()));
    std::optional<qv_geom::bvh::Bvh> tooth_bvh;
    if (!in.tooth_mesh.faces.empty()) {
      auto b = qv_geom::bvh::Bvh::build(in.tooth_mesh);
      if (!b) return std::unexpected(geom(b.error()));
      tooth_bvh = std::move(*b);
    }
    // A model without tooth faces has no tree, and the removal checks then get a null pointer.
    const qv_geom::bvh::Bvh* tb = tooth_bvh ? &*tooth_bvh : nullptr;
    if (params.insertion_axis == qva_model::InsertionAxis::PerTooth) {
      const std::vector<Vec2> shears = out.warp ? out.warp->shears : std::vector<Vec2>{};
      ch.removal = removal::rigid_lock(current, *mesh_bvh, tb, shears);
    } else {
      // A common axis means one shear for all teeth, so the first one stands for them; without a
      // warp it is zero.
      const Vec2 shear = out.warp && !out.warp->shears.empty() ? out.warp->shears.front() : Vec2{0.0, 0.0};
      ch.removal = removal::path_lock(current, *mesh_bvh, tb, shear);
    }
    out.checks = std::move(ch);
  }

  // The result.
  out.fill = taken;
  out.mesh = std::move(current);
  out.slots = std::move(slots);
  out.bars = std::move(bar_list);
  out.weak = std::move(joins.weak);
  out.heights = std::move(heights);
  out.round_mm = eff_rim;
  out.plugs = plugs;
  out.dropped_pieces = dropped;
  out.genus = g;
  // Reported as 0 for the other modes, which includes a smooth request that fell back to
  // scalloped.
  out.papilla_relief_mm = mode == Mode::Smooth ? params.papilla_relief_mm : 0.0;
  return out;
}

// A window is accepted only if it lowers the genus, uncovers no tooth that was covered before, and
// keeps 95 % of the volume. Teeth already uncovered do not count against it. From genus 2 and
// volume 200, a candidate of genus 1 with volume 189 is refused because 190 is needed.
bool detail::window_taken(int64_t genus, int64_t current_genus, std::span<const qv_case::Fdi> uncovered_before,
                          std::span<const qv_case::Fdi> uncovered, double volume, double current_volume) {
  const bool uncovers = std::any_of(uncovered.begin(), uncovered.end(), [&](qv_case::Fdi f) {
    return std::find(uncovered_before.begin(), uncovered_before.end(), f) == uncovered_before.end();
  });
  return genus < current_genus && !uncovers && volume >= 0.95 * current_volume;
}

TrimResult<Output> run(const TrimInput& in, const Params& params) {
  return detail::papilla_retry(in, params, trim_once);
}

// Repeats the pass with less papilla relief when the smooth edge left handles or came apart. Any
// other error is returned at once, as is a result that fell back to another mode.
TrimResult<Output> detail::papilla_retry(const TrimInput& in, const Params& params, const Pass& pass) {
  TrimResult<Output> r0 = pass(in, params);
  const Mode mode = r0 ? r0->mode : params.mode;
  const bool apart = !r0 && r0.error().kind == TrimError::Kind::ComesApart;
  if (!(params.papilla_relief_mm > 0.0) || mode != Mode::Smooth || !(apart || (r0 && r0->genus > 0))) return r0;
  if (r0) {
    Params flat = params;
    flat.papilla_relief_mm = 0.0;
    // If the border without relief equals the one just used, the relief made no difference and
    // less of it would not help, so the first result stands. A pass that came apart has no line to
    // compare and goes straight to the retries.
    const auto relief_free = smooth_points(in, flat, in.clearance_mm + in.thickness_mm);
    if (!relief_free && r0->lines.empty()) return r0;
    if (relief_free && !r0->lines.empty() && relief_free->line == r0->lines.front().points) return r0;
  }
  TrimResult<Output> best = std::move(r0);
  const auto better = [&](TrimResult<Output>& r) {
    if (!r) return;
    // Any success replaces an error, and a tie keeps the earlier result, which has more relief.
    // With genus 2 at full relief, 1 at half and 1 at none, the half relief wins. If all passes
    // fail, the first error is returned.
    if (!best || r->genus < best->genus) best = std::move(r);
  };
  Params half = params;
  half.papilla_relief_mm = params.papilla_relief_mm * 0.5;
  TrimResult<Output> r1 = pass(in, half);
  better(r1);
  // The pass without relief is run only while no result of genus 0 exists.
  if (!best || best->genus > 0) {
    Params none = params;
    none.papilla_relief_mm = params.papilla_relief_mm * 0.0;
    TrimResult<Output> r2 = pass(in, none);
    better(r2);
  }
  return best;
}

}  // namespace qva_algo::trim
