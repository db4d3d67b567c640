#include "qva_algo/shell/measure.hpp"

#include <algorithm>
#include <compare>
#include <cmath>
#include <limits>

#include "qv_geom/bvh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/faces.hpp"

namespace qva_algo::shell {

namespace {

using D3 = std::array<double, 3>;

D3 dsub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 dcross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double ddot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double dnorm(const D3& a) { return std::sqrt(ddot(a, a)); }

struct Box {
  D3 lo, hi;
};

bool edges_cross(const std::array<D3, 3>& a, const std::array<D3, 3>& b) {
  for (int k = 0; k < 3; ++k) {
    const D3& o = a[k];
    if (segment_crosses(o, dsub(a[(k + 1) % 3], o), b[0], b[1], b[2])) return true;
  }
  return false;
}

}  // namespace

bool segment_crosses(const D3& o, const D3& d, const D3& t0, const D3& t1, const D3& t2) {
  const D3 e1 = dsub(t1, t0), e2 = dsub(t2, t0);
  const D3 p = dcross(d, e2);
  const double det = ddot(e1, p);
  if (!(std::abs(det) > 1e-4 * dnorm(d) * dnorm(dcross(e1, e2)))) return false;
  const D3 s = dsub(o, t0);
  const double u = ddot(s, p) / det;
  if (!(u >= 0.0)) return false;
  const D3 q = dcross(s, e1);
  const double v = ddot(d, q) / det;
  if (!(v >= 0.0) || !(u + v <= 1.0)) return false;
  const double t = ddot(e2, q) / det;
  return t >= 0.0 && t <= 1.0;
}

std::vector<std::pair<uint32_t, uint32_t>> crossing_pairs(const qv_mesh::TriMesh& mesh) {
  const size_t nf = mesh.faces.size();
  std::vector<D3> pts(mesh.vertices.size());
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]};
  const std::span<const D3> ps(pts);
  std::vector<Box> box(nf);
  qv_jobs::par_for(nf, 4096, [&](size_t f) {
    const auto c = face_corners(mesh.faces[f], ps);
    Box b{c[0], c[0]};
    for (int k = 1; k < 3; ++k)
      for (int a = 0; a < 3; ++a) {
        b.lo[a] = std::min(b.lo[a], c[k][a]);
        b.hi[a] = std::max(b.hi[a], c[k][a]);
      }
    box[f] = b;
  });
  std::vector<uint32_t> order(nf);
  for (size_t i = 0; i < nf; ++i) order[i] = static_cast<uint32_t>(i);
  qv_jobs::par_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto o = std::strong_order(box[a].lo[0], box[b].lo[0]);
    return o != 0 ? o < 0 : a < b;
  });
  using Pair = std::pair<uint32_t, uint32_t>;
  auto pairs = qv_jobs::par_flat_map<Pair>(nf, kCrossingChunk, [&](size_t p, std::vector<Pair>& out) {
    const uint32_t a = order[p];
    const Box& ba = box[a];
    const Face& fa = mesh.faces[a];
    const auto ca = face_corners(fa, ps);
    for (size_t q = p + 1; q < nf; ++q) {
      const uint32_t b = order[q];
      const Box& bb = box[b];
      if (bb.lo[0] > ba.hi[0]) break;
      if (ba.hi[1] < bb.lo[1] || bb.hi[1] < ba.lo[1] || ba.hi[2] < bb.lo[2] || bb.hi[2] < ba.lo[2]) continue;
      const Face& fb = mesh.faces[b];
      bool shared = false;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) shared = shared || fa[i] == fb[j];
      if (shared) continue;
      const auto cb = face_corners(fb, ps);
      if (edges_cross(ca, cb) || edges_cross(cb, ca)) out.emplace_back(std::min(a, b), std::max(a, b));
    }
  });
  qv_jobs::par_sort(pairs.begin(), pairs.end());
  return pairs;
}

ShellResult<std::vector<double>> wall_distances(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& w) {
  auto bvh = qv_geom::bvh::Bvh::build(w);
  if (!bvh) return std::unexpected(geom(bvh.error()));
  const auto hits = bvh->closest_points(s.vertices, std::numeric_limits<float>::infinity());
  std::vector<double> out(hits.size());
  qv_jobs::par_for(hits.size(), 4096, [&](size_t i) {
    out[i] = hits[i] ? static_cast<double>(hits[i]->distance) : std::numeric_limits<double>::infinity();
  });
  return out;
}

namespace {

ShellResult<std::vector<float>> one_sided(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b) {
  auto bvh = qv_geom::bvh::Bvh::build(b);
  if (!bvh) return std::unexpected(geom(bvh.error()));
  std::vector<char> used(a.vertices.size(), 0);
  for (const Face& f : a.faces)
    for (uint32_t v : f)
      if (v < used.size()) used[v] = 1;
  std::vector<Vec3f> q;
  for (size_t i = 0; i < used.size(); ++i)
    if (used[i]) q.push_back(a.vertices[i]);
  const auto hits = bvh->closest_points(q, std::numeric_limits<float>::infinity());
  std::vector<float> d(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) d[i] = hits[i] ? hits[i]->distance : std::numeric_limits<float>::infinity();
  return d;
}

}  // namespace

ShellResult<DeviationStats> deviation_stats(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b) {
  auto ab = one_sided(a, b);
  if (!ab) return std::unexpected(ab.error());
  auto ba = one_sided(b, a);
  if (!ba) return std::unexpected(ba.error());
  std::vector<float> all = std::move(*ab);
  all.insert(all.end(), ba->begin(), ba->end());
  if (all.empty()) return DeviationStats{};
  std::sort(all.begin(), all.end(), [](float x, float y) { return std::strong_order(x, y) < 0; });
  const size_t n = all.size();
  const size_t k = static_cast<size_t>(std::llround(static_cast<double>(n - 1) * 0.999));
  return DeviationStats{static_cast<double>(all.back()), static_cast<double>(all[std::min(k, n - 1)])};
}

ShellResult<double> deviation(const qv_mesh::TriMesh& a, const qv_mesh::TriMesh& b) {
  auto s = deviation_stats(a, b);
  if (!s) return std::unexpected(s.error());
  return s->max;
}

}  // namespace qva_algo::shell
