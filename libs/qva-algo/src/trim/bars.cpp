#include "qva_algo/trim/bars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/knn.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::bars {
namespace {

using qv_geom::bvh::Bvh;
using Vec3f = qv_mesh::Vec3f;

Vec3f to_f(const Vec3& p) { return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}; }

Vec2 plan_mean(std::span<const Vec3> p) {
  if (p.empty()) return {0.0, 0.0};
  double sx = 0.0, sy = 0.0;
  for (const Vec3& q : p) sx += q[0], sy += q[1];
  return {sx / static_cast<double>(p.size()), sy / static_cast<double>(p.size())};
}

double top_z(std::span<const Vec3> p) {
  double t = -std::numeric_limits<double>::infinity();
  for (const Vec3& q : p) t = std::max(t, q[2]);
  return t;
}

}  // namespace

std::span<const Vec3> tooth_points(const Tooth& t) { return t.points.empty() ? t.crown : t.points; }

NearestPair nearest_pair(std::span<const Vec3> a, std::span<const Vec3> b) {
  NearestPair out;
  std::vector<Vec3f> bf;
  bf.reserve(b.size());
  for (const Vec3& q : b) bf.push_back(to_f(q));
  if (auto idx = qv_geom::knn::KnnIndex::build(bf); idx && !b.empty()) {
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (const Vec3& p : a) {
      const auto n = idx->nearest(to_f(p));
      if (!n) continue;
      const Vec3& q = b[n->index];
      const double d = norm(sub(p, q));
      if (!found || d < best) best = d, out.a = {p[0], p[1]}, out.b = {q[0], q[1]}, found = true;
    }
  }
  Vec2 f = sub(out.b, out.a);
  if (norm(f) < 0.2) f = sub(plan_mean(b), plan_mean(a));
  out.dir = scale(f, 1.0 / std::max(norm(f), 1e-9));
  return out;
}

std::vector<size_t> highest(std::span<const Vec3> points, size_t k) {
  std::vector<size_t> idx(points.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return num::total_less(points[a][2], points[b][2]); });
  if (idx.size() > k) idx.erase(idx.begin(), idx.end() - static_cast<ptrdiff_t>(k));
  return idx;
}

std::map<Fdi, size_t> cap_pieces(const qv_mesh::TriMesh& aligner,
                                 std::span<const std::pair<Fdi, std::span<const Vec3>>> teeth) {
  std::map<Fdi, size_t> out;
  const auto comps = aligner.connected_components();
  const double total = static_cast<double>(aligner.faces.size());
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> label(aligner.vertices.size(), kNone);
  for (size_t k = 0; k < comps.size(); ++k) {
    if (comps[k].empty() || static_cast<double>(comps[k].size()) < 0.01 * total) continue;
    for (uint32_t f : comps[k])
      for (uint32_t v : aligner.faces[f])
        if (v < label.size()) label[v] = k;
  }
  std::vector<Vec3f> samples;
  std::vector<size_t> sample_label;
  size_t seen = 0;
  for (size_t v = 0; v < label.size(); ++v) {
    if (label[v] == kNone) continue;
    if (seen % 3 == 0) samples.push_back(aligner.vertices[v]), sample_label.push_back(label[v]);
    ++seen;
  }
  auto idx = qv_geom::knn::KnnIndex::build(samples);
  if (!idx || samples.empty()) return out;
  for (const auto& [f, pts] : teeth) {
    if (pts.empty()) continue;
    std::map<size_t, size_t> votes;
    for (size_t i : highest(pts, 30))
      if (const auto n = idx->nearest(to_f(pts[i]))) ++votes[sample_label[n->index]];
    if (votes.empty()) continue;
    size_t best = votes.begin()->first, most = votes.begin()->second;
    for (const auto& [piece, count] : votes)
      if (count > most) best = piece, most = count;
    out[f] = best;
  }
  return out;
}

WindowMesh window_mesh(const qv_mesh::TriMesh& aligner, std::span<const Window> windows) {
  WindowMesh out;
  out.mesh.vertices = aligner.vertices;
  std::vector<uint8_t> marked(aligner.vertices.size(), 0);
  for (const Window& w : windows) {
    const Vec2 u = scale(w.normal, 1.0 / std::max(norm(w.normal), 1e-12));
    for (size_t v = 0; v < aligner.vertices.size(); ++v) {
      const auto& p = aligner.vertices[v];
      const Vec2 k{static_cast<double>(p[0]) - w.centre[0], static_cast<double>(p[1]) - w.centre[1]};
      const double z = p[2];
      if (std::fabs(dot(u, k)) <= 1.0 && z <= (w.z_hi + 0.1) + 1.0 && std::fabs(k[1] * u[0] - k[0] * u[1]) <= 6.0 &&
          z >= w.z_lo - 1.0)
        marked[v] = 1;
    }
  }
  const size_t nv = aligner.vertices.size();
  for (const auto& f : aligner.faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;  // faces naming missing vertices are dropped
    if (!(marked[f[0]] || marked[f[1]] || marked[f[2]])) continue;
    out.mesh.faces.push_back(f);
    const auto& a = aligner.vertices[f[0]];
    const auto& b = aligner.vertices[f[1]];
    const auto& c = aligner.vertices[f[2]];
    const Vec3 A{a[0], a[1], a[2]}, B{b[0], b[1], b[2]}, C{c[0], c[1], c[2]};
    const Vec3 n = cross(sub(B, A), sub(C, A));
    const double inv = 1.0 / norm(n);
    out.normals.push_back(std::isfinite(inv) && inv > 0.0 ? scale(n, inv) : Vec3{0.0, 0.0, 0.0});
  }
  return out;
}

double section_area(const Bvh& bvh, std::span<const Vec3> normals, const Window& w, double reach, double step) {
  const double r = std::ceil((w.z_hi - w.z_lo) / step);
  if (!(r > 0.0)) return 0.0;
  // A budget on the rows: windows span some tens of millimetres.
  const auto rows = static_cast<size_t>(std::min(r, 1e6));
  const Vec2 d = scale(Vec2{-w.normal[1], w.normal[0]}, 1.0 / std::max(norm(w.normal), 1e-12));
  const Vec2 s = sub(w.centre, scale(d, reach));
  const double len = 2.0 * reach;
  const Vec3f df{static_cast<float>(d[0]), static_cast<float>(d[1]), 0.0f};
  double area = 0.0;
  for (size_t i = 0; i < rows; ++i) {
    const double z = w.z_lo + static_cast<double>(i) * step;
    double at = 1e-5, inside = 0.0;
    std::optional<double> open;
    bool first = true;
    for (int cast = 0; cast < 200 && at < len; ++cast) {
      const Vec3f o{static_cast<float>(s[0] + d[0] * at), static_cast<float>(s[1] + d[1] * at), static_cast<float>(z)};
      const auto hit = bvh.ray_cast(o, df, static_cast<float>(len - at));
      if (!hit) break;
      const double t = at + static_cast<double>(hit->t);
      const Vec3 n = hit->tri < normals.size() ? normals[hit->tri] : Vec3{0.0, 0.0, 0.0};
      if (n[0] * d[0] + n[1] * d[1] < 0.0) {
        open = t;
      } else if (open) {
        inside += t - *open;
        open.reset();
      } else if (first) {
        inside += t;
      }
      first = false;
      at = t + 1e-5;
    }
    if (open) inside += len - *open;
    area += inside * step;
  }
  return area;
}

Joins weak_pairs(const qv_mesh::TriMesh& aligner, std::span<const Tooth> teeth, double wall_mm, double outer_mm) {
  Joins out;
  std::map<Fdi, const Tooth*> kept;
  for (const Tooth& t : teeth)
    if (t.selected && !tooth_points(t).empty()) kept[t.fdi] = &t;
  if (kept.size() < 2 || aligner.faces.empty()) return out;
  std::vector<Fdi> present;
  for (const auto& [f, t] : kept) present.push_back(f);
  const unsigned q = anatomy::quadrant(present.front());
  const auto arch = (q == 3 || q == 4 || q == 7 || q == 8) ? anatomy::Arch::Lower : anatomy::Arch::Upper;
  std::vector<Fdi> order = anatomy::arch_sequence(present, arch);
  // Primary teeth are not in the permanent order: they follow in number order.
  for (const Fdi f : present)
    if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  if (order.size() < 2) return out;
  std::vector<std::pair<Fdi, std::span<const Vec3>>> caps;
  for (const Fdi f : order) caps.emplace_back(f, tooth_points(*kept.at(f)));
  const std::map<Fdi, size_t> piece = cap_pieces(aligner, caps);
  for (const Fdi f : order)
    if (const auto it = piece.find(f); it == piece.end() || it->second != 0) out.detached.push_back(f);

  struct Pair {
    Fdi a, b;
    std::optional<std::array<Window, 2>> windows;
  };
  std::vector<Pair> pairs;
  std::vector<Window> all;
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    const Fdi a = order[i], b = order[i + 1];
    const auto pa = piece.find(a), pb = piece.find(b);
    const bool has_a = pa != piece.end(), has_b = pb != piece.end();
    if (has_a != has_b || (has_a && pa->second != pb->second)) {
      pairs.push_back({a, b, std::nullopt});
      continue;
    }
    const auto A = tooth_points(*kept.at(a)), B = tooth_points(*kept.at(b));
    const NearestPair np = nearest_pair(A, B);
    const Vec2 m = scale(add(np.a, np.b), 0.5);
    const double ta = top_z(A), tb = top_z(B);
    const double lo = std::min(ta, tb) - 12.0, hi = std::max(ta, tb) + outer_mm + 1.0;
    const std::array<Window, 2> w{Window{m, sub(plan_mean(B), plan_mean(A)), lo, hi}, Window{m, np.dir, lo, hi}};
    pairs.push_back({a, b, w});
    all.push_back(w[0]);
    all.push_back(w[1]);
  }
  std::optional<WindowMesh> wm;
  std::optional<Bvh> bvh;
  if (!all.empty()) {
    wm = window_mesh(aligner, all);
    if (auto b = Bvh::build(wm->mesh)) bvh = std::move(*b);
  }
  const double limit = 3.0 * wall_mm;
  for (const Pair& p : pairs) {
    double area = 0.0;
    if (p.windows && bvh) {
      area = std::numeric_limits<double>::infinity();
      for (const Window& w : *p.windows) {
        const double s = section_area(*bvh, wm->normals, w, 5.0, 0.1);
        area = std::min(area, std::isnan(s) ? std::numeric_limits<double>::infinity() : s);
      }
    }
    if (area < limit) out.weak.push_back({p.a, p.b, num::round_half_away(area * 100.0) / 100.0, !p.windows});
  }
  return out;
}

}  // namespace qva_algo::trim::bars
