/*
 * Cuts the surface of one label value out of a labelled mesh and flags its vertices that lie near,
 * or are thin near, neighbouring labels. Label membership is smoothed into a scalar field, the
 * mesh is split where that field crosses 0.5, and the largest connected piece is kept. The cut,
 * the compaction and the handle repair each change the vertex numbering, so the distance list has
 * to be carried through all three before the flags are set.
 */
#include "qva_algo/reconstruct/crowns/patch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/reconstruct/crowns/handles.hpp"
#include "../../limits.hpp"

namespace qva_algo::reconstruct {

namespace {
using qva_algo::detail::kInf;

// A NaN counts as missing and yields the other value, so the result is NaN only when both are.
double nan_min(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
}  // namespace

Patch crown_patch(std::span<const geom::Vec3> points, std::span<const geom::Face> faces,
                  std::span<const uint16_t> labels, std::span<const geom::Edge> edges, uint16_t fdi) {
  Patch out;
  std::vector<double> member(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) member[i] = labels[i] == fdi ? 1.0 : 0.0;
  const auto smoothed = geom::smooth_scalar(member, edges, 6, 0.5);
  if (!smoothed) return out;
  const std::vector<double>& s = *smoothed;
  std::vector<geom::Face> near;
  // One corner above 0.02 is enough to keep a face. That is far below the 0.5 level, so the
  // submesh reaches past the line where it will be cut.
  for (const geom::Face& f : faces)
    if (s[f[0]] > 0.02 || s[f[1]] > 0.02 || s[f[2]] > 0.02) near.push_back(f);
  if (near.empty()) return out;
  auto sub = geom::compact(points, near);
  if (!sub) return out;
  std::vector<double> level(sub->kept.size());
  for (size_t i = 0; i < level.size(); ++i) level[i] = s[sub->kept[i]] - 0.5;

  std::vector<uint32_t> border;
  for (const geom::Edge& e : edges) {
    const uint16_t la = labels[e[0]], lb = labels[e[1]];
    // Border vertices carry another non-zero label and share an edge with this label; label 0 does
    // not count as a neighbour.
    if (la == fdi && lb != 0 && lb != fdi) border.push_back(e[1]);
    if (lb == fdi && la != 0 && la != fdi) border.push_back(e[0]);
  }
  std::sort(border.begin(), border.end());
  border.erase(std::unique(border.begin(), border.end()), border.end());
  std::vector<double> dist;
  if (border.empty()) {
    dist.assign(sub->vertices.size(), kInf);
  } else {
    std::vector<geom::Vec3> bp(border.size());
    for (size_t i = 0; i < border.size(); ++i) bp[i] = points[border[i]];
    dist = geom::min_distances(sub->vertices, bp);
  }
  out.contacts = outline::contact_surfaces(points, labels, edges, fdi, 0.5, 0.15);

  auto cut = geom::cut_mesh(sub->vertices, sub->faces, level, 0.12);
  if (!cut) return Patch{};
  // cut_mesh appends one vertex per cut edge in this same order, so each push keeps dist aligned
  // with its vertices. Distances 1.0 and 2.0 at t = 0.25 give 1.25; blending infinities could give
  // NaN, so the smaller value is taken instead.
  for (size_t k = 0; k < cut->edge_a.size(); ++k) {
    const double da = dist[cut->edge_a[k]], db = dist[cut->edge_b[k]], t = cut->edge_t[k];
    dist.push_back(std::isfinite(da) && std::isfinite(db) ? da + (db - da) * t : nan_min(da, db));
  }
  std::vector<geom::Face> side;
  for (size_t i = 0; i < cut->faces.size(); ++i)
    if (cut->positive[i]) side.push_back(cut->faces[i]);
  const auto big = geom::largest_face_component(side);
  std::vector<geom::Face> crown;
  for (size_t i = 0; i < side.size(); ++i)
    if (big[i]) crown.push_back(side[i]);
  auto patch = geom::compact(cut->vertices, crown);
  if (!patch) return Patch{};
  out.points = std::move(patch->vertices);
  out.faces = std::move(patch->faces);
  std::vector<double> pd(out.points.size());
  for (size_t i = 0; i < pd.size(); ++i) pd[i] = dist[patch->kept[i]];

  if (auto repaired = handles::cut(out.points, out.faces)) {
    std::vector<double> nd;
    nd.reserve(repaired->positions.size());
    for (uint32_t k : repaired->kept) nd.push_back(pd[k]);
    // Each hole loop adds one vertex after the kept ones, with the smallest distance found on the
    // loop. Loops index pd, so they use the numbering from before the repair.
    for (const auto& loop : repaired->holes) {
      double m = kInf;
      for (uint32_t v : loop) m = nan_min(m, pd[v]);
      nd.push_back(m);
    }
    out.points = std::move(repaired->positions);
    out.faces = std::move(repaired->faces);
    out.handles = repaired->handles;
    pd = std::move(nd);
  }

  const size_t n = out.points.size();
  out.bridge.assign(n, false);
  out.thin.assign(n, false);
  std::vector<size_t> cand;
  for (size_t i = 0; i < n; ++i) {
    // An infinite distance, as set when there is no border, fails both tests, so such a vertex
    // gets neither flag.
    out.bridge[i] = pd[i] < 0.8;
    if (std::isfinite(pd[i]) && pd[i] < 2.0) cand.push_back(i);
  }
  if (!cand.empty()) {
    const auto th = outline::thickness(out.points, out.faces, cand);
    for (size_t k = 0; k < cand.size(); ++k) out.thin[cand[k]] = th[k] < 0.35;
  }
  return out;
}

}  // namespace qva_algo::reconstruct
