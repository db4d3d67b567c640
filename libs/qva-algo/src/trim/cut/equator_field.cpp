/*
 * Builds the cut height at each grid node from tooth loops, gum, crowns and bars. Nodes are split
 * into undercut ones, where a crown stands above the gum inside a loop, and free ones, which
 * follow the loop height or a floor over the gum. Both get a height, then a lower and upper band,
 * and smoothing runs within that band before bar ceilings and uncovered teeth are applied. A
 * separate step replaces values deep inside loops with ones evaluated on a coarser grid. The
 * stages of the field depend on their order, as later ones reuse saved copies of earlier arrays.
 */
#include "qva_algo/trim/cut/equator_field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/trim/cut/cutter.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"
#include "../../limits.hpp"
#include "common.hpp"

namespace qva_algo::trim::cutter {

namespace {

using qva_algo::detail::kInf;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using detail::kChunk;

// Order is min x, min y, max x, max y. Without points the box is inverted, so in_box() rejects
// every position.
std::array<double, 4> plan_box(std::span<const Vec3> pts, double grow) {
  if (pts.empty()) return {kInf, kInf, -kInf, -kInf};
  std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
  for (const Vec3& p : pts) {
    b[0] = std::min(b[0], p[0]);
    b[1] = std::min(b[1], p[1]);
    b[2] = std::max(b[2], p[0]);
    b[3] = std::max(b[3], p[1]);
  }
  return {b[0] - grow, b[1] - grow, b[2] + grow, b[3] + grow};
}

bool in_box(const std::array<double, 4>& b, Vec2 p) {
  return p[0] >= b[0] && p[0] <= b[2] && p[1] >= b[1] && p[1] <= b[3];
}

// Gives nothing for a mesh without faces or a failed build; the caller then passes a null pointer
// or drops the bar, and no rays are cast for it.
std::optional<qv_geom::bvh::Bvh> bvh_of(const qv_mesh::TriMesh& m) {
  if (m.faces.empty()) return std::nullopt;
  auto b = qv_geom::bvh::Bvh::build(m);
  if (!b) return std::nullopt;
  return std::move(*b);
}

}  // namespace

// Sums up the loops around one node. loop_nearest() gives a signed distance, positive inside, and
// a height. `boxes` runs parallel to `loops` and must already be grown by the distance at which a
// loop still matters, because loops whose box misses p are ignored.
NodeLoops node_loops(Vec2 p, std::span<const std::vector<Vec3>> loops, std::span<const std::array<double, 4>> boxes,
                     std::span<const Vec3> points, double outer) {
  NodeLoops r;
  struct Cand {
    double d, z;
  };
  // The first 64 candidates stay on the stack; the vector allocates only beyond that.
  Cand cands[64];
  std::vector<Cand> more;
  size_t nc = 0;
  for (size_t l = 0; l < loops.size(); ++l) {
    if (!in_box(boxes[l], p)) continue;
    const auto [s, z] = survey::loop_nearest(loops[l], p[0], p[1]);
    const double d = std::max(-s, 0.0);
    if (d < r.dist) r.dist = d;
    // Counts loops that contain the node or pass within 1 of it; the caller uses a count of 1 to
    // tell a lone tooth from a contact.
    if (s > -1.0) ++r.near;
    if (s > 0.0) {
      r.inside = true;
      if (s > r.depth) {
        r.depth = s;
        r.depth_z = z;
      }
    }
    if (nc < 64)
      cands[nc++] = {d, z};
    else
      more.push_back({d, z});
  }
  // Runs after the loop above because it needs the final r.dist. A loop more than 0.3 farther than
  // the nearest loses 8 per unit: with r.dist = 1.0, a loop at 1.5 and z = 3 counts as 3 - 8 * 0.2
  // = 1.4.
  auto weigh = [&](const Cand& c) {
    if (!(c.d <= outer + 0.5)) return;
    const double h = c.z - 8.0 * std::max(c.d - r.dist - 0.3, 0.0);
    if (h > r.height) r.height = h;
  };
  for (size_t i = 0; i < nc; ++i) weigh(cands[i]);
  for (const Cand& c : more) weigh(c);
  // No loop gave a height, so the nearest loop point of all supplies it, whatever its distance.
  if (!std::isfinite(r.height) && !r.inside && !points.empty()) {
    double best = kInf;
    size_t bi = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const double dx = p[0] - points[i][0], dy = p[1] - points[i][1];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < best) {
        best = d;
        bi = i;
      }
    }
    r.height = points[bi][2];
    r.dist = std::min(r.dist, best);
  }
  return r;
}

// Returns one height per node, in grid order. Null loops and loops with fewer than three points
// are skipped. Undercut nodes take their height from the crown, the others from loop and gum.
std::vector<double> equator_field(const grid::PlanGrid& grid, std::span<const line::ToothLoop* const> covered,
                                  std::span<const line::ToothLoop* const> uncovered, const FieldContext& ctx,
                                  const FieldOffsets& off) {
  const size_t nx = grid.nx, ny = grid.ny, n = grid.size();
  const double outer = off.outer, reach = off.outer + 1.5;

  // Preparation: bridged loops, their grown boxes, all their points.
  std::vector<std::vector<Vec3>> raw;
  for (const line::ToothLoop* l : covered)
    if (l && l->points.size() > 2) raw.push_back(l->points);
  const std::vector<std::vector<Vec3>> loops = survey::bridge_contacts(raw, 1.0);
  const std::vector<Vec2> nodes = grid.nodes();
  // Filled in the order of `loops`, as node_loops() pairs them by index.
  std::vector<std::array<double, 4>> boxes;
  std::vector<Vec3> points;
  for (const auto& l : loops) {
    boxes.push_back(plan_box(l, reach));
    points.insert(points.end(), l.begin(), l.end());
  }
  const std::vector<NodeLoops> nl =
      qv_jobs::par_map(n, kChunk, [&](size_t k) { return node_loops(nodes[k], loops, boxes, points, outer); });

  std::vector<uint8_t> inside(n), near(n);
  for (size_t k = 0; k < n; ++k) {
    inside[k] = nl[k].inside;
    // Limits the ray casts to nodes inside a loop or within `reach` of one.
    near[k] = nl[k].inside || nl[k].dist <= reach;
  }
  const auto teeth_bvh = bvh_of(ctx.teeth);
  const auto gum_bvh = bvh_of(ctx.gum);
  const std::vector<Vec3> gum_normals = face_normals(ctx.gum);
  const std::vector<Column> cols = columns(grid, near, inside, gum_bvh ? &*gum_bvh : nullptr,
                                           teeth_bvh ? &*teeth_bvh : nullptr, gum_normals, ctx.top);
  std::vector<double> gum_z(n);
  for (size_t k = 0; k < n; ++k) gum_z[k] = cols[k].gum;
  std::vector<qv_geom::bvh::Bvh> bar_bvhs;
  for (const auto& m : ctx.bar_meshes)
    if (auto b = bvh_of(m)) bar_bvhs.push_back(std::move(*b));

  // Undercuts: crown hits above the gum, and where the crown's underside
  // clears whatever lies below it.
  std::vector<double> cut(n, -kInf), crown_low(n, -kInf), crown_top(n, -kInf);
  std::vector<uint8_t> undercut(n, 0);
  const double top = ctx.top;
  // Each task writes only its own index k. The flags are bytes because neighbouring bits of a
  // vector<bool> could not be written in parallel.
  qv_jobs::par_for(n, kChunk, [&](size_t k) {
    if (!inside[k]) return;
    const auto& h = cols[k].hits;
    // A crown has to stand more than 0.1 above the gum to count as undercut.
    if (!std::isfinite(h[0]) || h[0] <= gum_z[k] + 0.1) return;
    undercut[k] = 1;
    crown_top[k] = h[0];
    crown_low[k] = h[0] - 0.5;
    // With no second hit the underside is unknown: the node stays undercut but its cut remains
    // minus infinity.
    if (!std::isfinite(h[1])) return;
    double g = std::isfinite(gum_z[k]) ? gum_z[k] : -kInf;
    const qv_mesh::Vec3f o{static_cast<float>(nodes[k][0]), static_cast<float>(nodes[k][1]), static_cast<float>(top)};
    for (const auto& b : bar_bvhs)
      if (const auto hit = b.ray_cast(o, {0.0f, 0.0f, -1.0f}, std::numeric_limits<float>::infinity()))
        g = std::max(g, top - static_cast<double>(hit->t));
    if (std::isfinite(h[2])) g = std::max(g, h[2]);
    // `g` is the highest thing under the crown: gum, bar or third hit. With the underside at 6.0,
    // g = 5.0 and an offset of 0.2 the cut is 5.8; a gap of 0.05 or less gives no cut.
    if (!std::isfinite(g) || h[1] - g > 0.05) cut[k] = h[1] - std::max(off.equator_offset, 0.0);
  });
  const double step = nx >= 2 ? grid.node(ny)[0] - grid.node(0)[0] : 0.3;
  // Turns 0.3 into nodes, at least one: a step of 0.1 gives 3, a step of 1.0 rounds to 0 and is
  // raised to 1.
  const auto radius = std::max<int64_t>(1, static_cast<int64_t>(num::round_half_away(0.3 / step)));
  const std::vector<double> gum_wide = grid::filter(gum_z, nx, ny, radius, false);
  // Kept from before the withdrawal below, since the distance to overhangs is measured from the
  // full set.
  const std::vector<uint8_t> undercut0 = undercut;
  for (size_t k = 0; k < n; ++k) {
    const double b = std::isnan(nl[k].depth_z) ? kInf : nl[k].depth_z;
    // Withdraws undercuts whose crown top lies below the loop and within 0.1 of the filtered gum.
    // The cut must be reset with the flag, so that the node is handled as a free one from here on.
    // A NaN loop height passes the first test.
    if (undercut[k] && crown_top[k] < b && crown_top[k] <= gum_wide[k] + 0.1) {
      undercut[k] = 0;
      crown_low[k] = -kInf;
      cut[k] = -kInf;
    }
  }

  // Gum surface, lifted between the nodes where gum vertices stand higher.
  std::vector<double> up(n);
  // Measuring gum vertices against the crown top, where there is one, keeps gum hidden below the
  // crown from lifting the node.
  for (size_t k = 0; k < n; ++k) up[k] = std::max(gum_z[k], crown_top[k]);
  const std::vector<double> lifted = gum_cell_max(ctx.gum, grid, gum_z, &up);
  std::vector<double> surface(n);
  // Free nodes inside a loop keep the plain gum height; the others take the lifted one.
  for (size_t k = 0; k < n; ++k) surface[k] = (inside[k] && !undercut[k]) || k >= lifted.size() ? gum_z[k] : lifted[k];
  const std::vector<double> surface_wide = grid::filter(surface, nx, ny, radius, false);

  // Distance from the loops, widened next to overhangs, and the floor.
  std::vector<double> dist(n);
  for (size_t k = 0; k < n; ++k) dist[k] = nl[k].dist;
  std::vector<size_t> free;
  for (size_t k = 0; k < n; ++k)
    if (!undercut[k] && nl[k].dist <= reach) free.push_back(k);
  // Next to an overhang the distance to it can exceed that to the loop, and the larger counts.
  // With step = 0.2 an overhang 1.0 away gives 0.7. Withdrawn nodes are part of the mask, read 0
  // and so keep their distance.
  if (!free.empty() && std::any_of(undercut0.begin(), undercut0.end(), [](uint8_t u) { return u != 0; })) {
    const std::vector<double> d = grid_distance(nodes, undercut0, free, nx, ny);
    for (size_t j = 0; j < free.size(); ++j) dist[free[j]] = std::max(dist[free[j]], d[j] - 1.5 * step);
  }
  std::vector<double> floor(n);
  // The floor climbs one for one with distance until `outer`. Distance 0.5, surface 3.0 and
  // clearance 0.2 give 3.8.
  for (size_t k = 0; k < n; ++k)
    floor[k] = std::min(dist[k], outer) + (inside[k] ? surface_wide[k] : surface[k]) + off.clearance + 0.1;

  // Cut heights, smoothed within the band they allow.
  for (size_t k = 0; k < n; ++k)
    if (!undercut[k]) cut[k] = std::max(nl[k].height, floor[k]) + 10.0 * std::max(dist[k] - reach, 0.0);
  // A negative offset raises the cut to the loop height, but just within 1 of the loop's edge and
  // where no second loop is near.
  if (off.equator_offset < 0.0)
    for (size_t k = 0; k < n; ++k)
      if (undercut[k] && nl[k].depth <= 1.0 && nl[k].near == 1) cut[k] = std::max(cut[k], nl[k].depth_z);
  std::vector<double> smooth = grid::smooth_above(cut, nx, ny, 2);
  // Where the loop height decides the cut, smoothing may lift it by at most 0.2.
  for (size_t k = 0; k < n; ++k)
    if (!undercut[k] && nl[k].dist <= outer && std::isfinite(cut[k]) && floor[k] <= nl[k].height)
      smooth[k] = std::min(smooth[k], cut[k] + 0.2);
  // Saved before the crown limits go in; the upper band blends back to it near the loop.
  const std::vector<double> smooth0 = smooth;
  std::vector<double> undercut_floor(n, -kInf);
  for (size_t k = 0; k < n; ++k)
    if (undercut[k]) undercut_floor[k] = std::max(cut[k], surface_wide[k] + off.clearance + 0.1);
  for (size_t k = 0; k < n; ++k)
    if (undercut[k]) {
      const double v = std::isfinite(smooth[k]) ? std::min(crown_low[k], smooth[k]) : crown_low[k];
      // The floor is applied last and so wins over the limit below the crown top.
      smooth[k] = std::max(v, undercut_floor[k]);
    }
  std::vector<uint8_t> keep(n, 1);
  for (size_t k = 0; k < n; ++k) {
    if (!undercut[k]) continue;
    const size_t i = k / ny, j = k % ny;
    // At the grid's edge a missing neighbour is replaced by the node itself, which is undercut.
    // The flag is therefore cleared when all existing neighbours are undercut.
    const size_t nb[4] = {(i > 0 ? i - 1 : i) * ny + j, (i + 1 < nx ? i + 1 : i) * ny + j,
                          i * ny + (j > 0 ? j - 1 : j), i * ny + (j + 1 < ny ? j + 1 : j)};
    keep[k] = !undercut[nb[0]] || !undercut[nb[1]] || !undercut[nb[2]] || !undercut[nb[3]];
  }
  const std::vector<double> despiked = grid::despike(smooth, nx, ny, 0.2, 6, keep);
  // Takes over only increases, and on undercut nodes none beyond the loop height.
  for (size_t k = 0; k < n; ++k)
    if (smooth[k] < despiked[k]) {
      const double limit = undercut[k] ? nl[k].depth_z : kInf;
      smooth[k] = std::max(smooth[k], std::min(despiked[k], limit));
    }
  std::vector<double> lower(n), upper(n);
  for (size_t k = 0; k < n; ++k) {
    lower[k] = undercut[k] ? undercut_floor[k] : cut[k];
    upper[k] = smooth[k] + 0.1;
    if (undercut[k] && std::isfinite(smooth0[k]) && smooth[k] < smooth0[k]) {
      // Fades from the earlier height at the loop to the lowered one 0.6 inside it. With smooth0 =
      // 5, smooth = 4 and depth 0.3, w is 0.5 and the limit 4.5.
      const double w = std::clamp(nl[k].depth / 0.6, 0.0, 1.0);
      upper[k] = std::max(upper[k], smooth0[k] - (smooth0[k] - smooth[k]) * w);
    }
  }
  const auto iterations = static_cast<size_t>(std::ceil(0.6 / step));
  const std::vector<double> cone = grid::cone_above(lower, nx, ny, 2.0 * step, iterations);
  for (size_t k = 0; k < n; ++k) {
    upper[k] = std::max(upper[k], cone[k]);
    if (undercut[k]) {
      const double dz = std::isnan(nl[k].depth_z) ? -kInf : nl[k].depth_z;
      const double c = std::max(crown_top[k] - 0.05, dz);
      // Holds the band below the crown top or at the loop height, yet not under `smooth`, so the
      // current height stays within the upper limit.
      upper[k] = std::min(upper[k], std::max(smooth[k], c));
    }
  }
  std::vector<double> field = grid::smooth_within(smooth, lower, upper, nx, ny, 8);

  // Caps: bar ceilings, and the aligner removed over uncovered teeth.
  if (!ctx.bars.empty())
    for (size_t k = 0; k < n; ++k) {
      const double m = bars::ceiling(ctx.bars, nodes[k][0], nodes[k][1]);
      // On free nodes undercut_floor is minus infinity, so the ceiling applies in full; on
      // undercut nodes the floor wins.
      if (std::isfinite(m)) field[k] = std::max(std::min(field[k], m), undercut_floor[k]);
    }
  for (const line::ToothLoop* l : uncovered) {
    if (!l || l->points.size() < 3) continue;
    const auto box = plan_box(l->points, 0.0);
    for (size_t k = 0; k < n; ++k) {
      if (inside[k] || !in_box(box, nodes[k])) continue;
      // Set after all smoothing, so the jump to 10 above `top` does not spread to neighbouring
      // nodes. Nodes inside a covered loop are left alone.
      if (survey::loop_nearest(l->points, nodes[k][0], nodes[k][1]).first > 0.0) field[k] = top + 10.0;
    }
  }
  (void)kNaN;
  return field;
}

// Blends `field` towards a coarse evaluation deep inside the loops, in place. `evaluator` must
// return one value per node of the grid it is given, ordered like the fine one.
void coarse_inside(const grid::PlanGrid& grid, std::span<double> field, std::span<const std::vector<Vec3>> loops,
                   const Evaluator& evaluator) {
  if (loops.empty() || grid.nx < 2 || grid.ny < 2) return;
  const size_t n = grid.size();
  const double ex = grid.max[0] - grid.min[0], ey = grid.max[1] - grid.min[1];
  // Rounds up, so coarse cells are at most 0.3 wide, and keeps at least one.
  const auto cx = static_cast<size_t>(std::max(1.0, std::ceil(ex / 0.3)));
  const auto cy = static_cast<size_t>(std::max(1.0, std::ceil(ey / 0.3)));
  const grid::PlanGrid coarse{grid.min, grid.max, cx + 1, cy + 1};
  const std::vector<Vec2> nodes = grid.nodes();
  std::vector<double> depth(n, 0.0);
  for (const auto& l : loops) {
    const auto box = plan_box(l, 0.0);
    for (size_t k = 0; k < n; ++k) {
      if (!in_box(box, nodes[k])) continue;
      const double s = survey::loop_nearest(l, nodes[k][0], nodes[k][1]).first;
      if (s > depth[k]) depth[k] = s;
    }
  }
  std::vector<double> w(n);
  bool any = false;
  for (size_t k = 0; k < n; ++k) {
    // No change up to a depth of 0.6, full replacement from 1.2; a depth of 0.9 gives 0.5.
    w[k] = std::clamp((depth[k] - 0.6) / 0.6, 0.0, 1.0);
    any = any || w[k] > 0.0;
  }
  // Saves the coarse evaluation when no node is deep enough.
  if (!any) return;
  const std::vector<double> c = evaluator(coarse);
  const double cw = ex / static_cast<double>(cx), ch = ey / static_cast<double>(cy);
  const size_t cny = cy + 1;
  auto C = [&](size_t a, size_t b) { return c[a * cny + b]; };
  for (size_t k = 0; k < std::min(n, field.size()); ++k) {
    if (!(w[k] > 0.0)) continue;
    const double u = (nodes[k][0] - grid.min[0]) / cw, v = (nodes[k][1] - grid.min[1]) / ch;
    // A node on the far edge has u = cx; clamping puts it in the last cell with s = 1 instead of
    // reading past the grid.
    const double fi = std::clamp(std::floor(u), 0.0, static_cast<double>(cx - 1));
    const double fj = std::clamp(std::floor(v), 0.0, static_cast<double>(cy - 1));
    const auto i = static_cast<size_t>(fi), j = static_cast<size_t>(fj);
    const double s = u - fi, t = v - fj;
    // Splits the cell along the diagonal from (i, j) to (i + 1, j + 1) and interpolates linearly
    // in the triangle that holds the node. Both formulas agree on t = s, so the surface has no
    // step there.
    const double val = t <= s ? C(i, j) + s * (C(i + 1, j) - C(i, j)) + t * (C(i + 1, j + 1) - C(i + 1, j))
                              : C(i, j) + t * (C(i, j + 1) - C(i, j)) + s * (C(i + 1, j + 1) - C(i, j + 1));
    // A non-finite value on either side leaves the node as it was.
    if (std::isfinite(val) && std::isfinite(field[k])) field[k] = field[k] + w[k] * (val - field[k]);
  }
}

}  // namespace qva_algo::trim::cutter
