/*
 * Prepares a tooth mesh for repeated ray and distance queries and answers them in two stages.
 * Float search structures propose triangles, then double arithmetic on copies shifted to the mesh
 * centre settles the result. Prepared::make has to succeed before hit or surface can be asked, and
 * both only read what it stored.
 */
#include "qva_algo/shell/bridge/prepared.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/segmentation/transfer.hpp"

namespace qva_algo::shell::bridge {

namespace {

qv_mesh::Vec3f to_f(const Vec3& p) { return {float(p[0]), float(p[1]), float(p[2])}; }

struct Exact {
  bool hit = false;
  double t = 0.0;
  double min_bary = std::numeric_limits<double>::quiet_NaN();
};

// Solves for the point where q + t * u meets the triangle; beta and gamma are the weights of
// tri[1] and tri[2]. With corners (0,0,0), (1,0,0), (0,1,0), q = (0.25,0.25,1) and u = (0,0,-1),
// beta and gamma are 0.25 and t is 1.
Exact exact(const std::array<Vec3, 3>& tri, const Vec3& q, const Vec3& u) {
  Exact r;
  const Vec3 e1 = sub(tri[1], tri[0]), e2 = sub(tri[2], tri[0]);
  const Vec3 p = cross(u, e2);
  const double det = dot(e1, p);
  const Vec3 s = sub(q, tri[0]);
  const double beta = dot(s, p) / det;
  const Vec3 w = cross(s, e1);
  const double gamma = dot(u, w) / det;
  r.min_bary = std::min({beta, gamma, 1.0 - beta - gamma});
  // std::min can lose a NaN depending on argument order, so it is put back here; hit then searches
  // the neighbourhood.
  if (std::isnan(beta) || std::isnan(gamma)) r.min_bary = std::numeric_limits<double>::quiet_NaN();
  const Vec3 n = cross(e1, e2);
  // True when the sine between the edges is at most about 1e-10; the negated test also catches NaN
  // and zero edges.
  const bool degenerate = !(dot(n, n) > 1e-20 * dot(e1, e1) * dot(e2, e2));
  if (det != 0.0 && beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0 && !degenerate) {
    r.hit = true;
    r.t = dot(e2, w) / det;
  }
  return r;
}

}  // namespace

std::optional<Prepared> Prepared::make(const Tooth& tooth) {
  if (tooth.vertices.empty() || tooth.faces.empty()) return std::nullopt;
  std::vector<qv_mesh::Vec3f> vf;
  vf.reserve(tooth.vertices.size());
  for (const Vec3& p : tooth.vertices) vf.push_back(to_f(p));
  auto knn = qv_geom::knn::KnnIndex::build(vf);
  if (!knn) return std::nullopt;
  auto bvh = qv_geom::bvh::Bvh::build(
      qv_mesh::TriMesh(vf, std::vector<qv_mesh::Face>(tooth.faces.begin(), tooth.faces.end())));
  if (!bvh) return std::nullopt;
  Prepared p;
  p.bvh = std::move(*bvh);
  p.knn = std::move(*knn);
  p.vertices = tooth.vertices;
  Vec3 lo{}, hi{};
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<double>::infinity();
    hi[a] = -std::numeric_limits<double>::infinity();
  }
  // Vertices that no face uses do not shift the centre, though they do count in the box and mean
  // below.
  for (const Tri& f : tooth.faces)
    for (uint32_t v : f)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], tooth.vertices[v][a]);
        hi[a] = std::max(hi[a], tooth.vertices[v][a]);
      }
  for (int a = 0; a < 3; ++a) p.centre[a] = (lo[a] + hi[a]) / 2.0;
  p.triangles.reserve(tooth.faces.size());
  p.normals.reserve(tooth.faces.size());
  for (const Tri& f : tooth.faces) {
    const std::array<Vec3, 3> t{sub(tooth.vertices[f[0]], p.centre), sub(tooth.vertices[f[1]], p.centre),
                                sub(tooth.vertices[f[2]], p.centre)};
    for (const Vec3& c : t)
      for (double x : c) p.extent = std::max(p.extent, std::abs(x));
    const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
    p.normals.push_back(scale(n, 1.0 / std::max(norm(n), 1e-300)));
    p.triangles.push_back(t);
  }
  p.box_min = p.box_max = tooth.vertices[0];
  Vec3 sum{};
  for (const Vec3& v : tooth.vertices)
    for (int a = 0; a < 3; ++a) {
      p.box_min[a] = std::min(p.box_min[a], v[a]);
      p.box_max[a] = std::max(p.box_max[a], v[a]);
      sum[a] += v[a];
    }
  p.mean = scale(sum, 1.0 / double(tooth.vertices.size()));
  return p;
}

std::optional<std::pair<double, double>> Prepared::hit(const Vec3& o, const Vec3& d, const Vec3& ref) const {
  const Vec3 u = scale(d, 1.0 / std::max(norm(d), 1e-300));
  const Vec3 q = sub(o, centre);
  // Hits nearer than rounding error at this coordinate scale are ignored: a largest offset of 6
  // and an extent of 4 give about 9.3e-9.
  const double tau = (std::max({std::abs(q[0]), std::abs(q[1]), std::abs(q[2])}) + extent) * std::ldexp(1.0, -30);
  // The float search starts 0.01 behind o so that it keeps hits close to o; 15.02 still reaches
  // past the limit of 15, and e.t is measured from o.
  const Vec3 start = sub(o, scale(u, 0.01));
  bool found = false;
  double best_t = 0.0;
  uint32_t best_f = 0;
  auto offer = [&](uint32_t f) {
    const Exact e = exact(triangles[f], q, u);
    // Equal distances go to the lower face index, so the order of the candidates does not matter.
    if (e.hit && e.t >= tau && e.t <= 15.0 && (!found || e.t < best_t || (e.t == best_t && f < best_f))) {
      found = true;
      best_t = e.t;
      best_f = f;
    }
    return e;
  };
  for (const auto& c : bvh.ray_all(to_f(start), to_f(u), 15.02f)) {
    const Exact e = offer(c.tri);
    // Close to an edge, or with NaN weights, the true hit may lie on a neighbour, so triangles
    // around the point are tested too.
    if (!(e.min_bary >= 0.001)) {
      const Vec3 at = add(start, scale(u, double(c.t)));
      for (uint32_t f : bvh.overlap_sphere(to_f(at), 0.01f)) offer(f);
    }
  }
  if (!found) return std::nullopt;
  return std::pair{best_t, dot(normals[best_f], ref)};
}

double Prepared::surface(const Vec3& p, double m) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto c = bvh.closest_point(to_f(p), float(0.01 + m));
  if (!c) return kInf;
  const Vec3 q = sub(p, centre);
  auto dist = [&](uint32_t f) {
    const auto& t = triangles[f];
    return norm(sub(q, segmentation::transfer::closest_tri(q, t[0], t[1], t[2])));
  };
  const double d0 = dist(c->tri);
  double d = d0;
  // The float search may pick a near miss, so triangles slightly beyond d0 are measured again in
  // double; d0 = 2 gives a radius of about 2.01.
  for (uint32_t f : bvh.overlap_sphere(to_f(p), float(1.000001 * d0 + 0.01))) {
    const double e = dist(f);
    if (!std::isnan(e)) d = std::min(d, e);
  }
  return d <= m ? d : kInf;
}

double signed_volume(std::span<const Vec3> v, std::span<const Tri> faces) {
  double s = 0.0;
  for (const Tri& f : faces) s += dot(v[f[0]], cross(v[f[1]], v[f[2]]));
  return s / 6.0;
}

}  // namespace qva_algo::shell::bridge
