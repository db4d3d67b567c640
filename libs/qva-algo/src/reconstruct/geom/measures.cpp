/*
 * Measures triangle meshes, point sets and sampled signals: edges, normals, volume, averages,
 * interpolation, smoothing and thin walls. The functions keep no shared state. Those that index
 * through faces or edges check them first and return the error, so the loops that follow can index
 * directly. thin_faces ties several pieces together: it takes normals from tri_normals, sorts face
 * centroids into a hash grid, and runs point_triangle_distance on candidates from neighbouring
 * cells.
 */
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "checks.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom {

using namespace detail;

std::vector<Edge> unique_edges(std::span<const Face> faces) {
  std::vector<Edge> e;
  e.reserve(faces.size() * 3);
  for (const Face& f : faces)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % 3];
      // Storing the smaller index first makes both directions of a shared edge equal, so sorting
      // brings them together and unique removes the repeat. Edges 5-2 and 2-5 both become 2-5.
      e.push_back({std::min(a, b), std::max(a, b)});
    }
  // Equal edges are equal values, so the parallel sort gives the same list.
  qv_jobs::par_sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end()), e.end());
  return e;
}

// A repeated edge counts each time it occurs, so pass the list from unique_edges to count distinct
// neighbours.
GeomResult<std::vector<uint32_t>> edge_degree(std::span<const Edge> edges, size_t n) {
  if (auto e = check_edges(edges, n, "vertices")) return std::unexpected(*e);
  std::vector<uint32_t> d(n, 0);
  for (const Edge& e : edges) {
    ++d[e[0]];
    ++d[e[1]];
  }
  return d;
}

GeomResult<std::pair<std::vector<Vec3>, std::vector<double>>> tri_normals(std::span<const Vec3> p,
                                                                         std::span<const Face> faces) {
  if (auto e = check_faces(faces, p.size(), "points")) return std::unexpected(*e);
  std::pair<std::vector<Vec3>, std::vector<double>> out;
  out.first.reserve(faces.size());
  out.second.reserve(faces.size());
  for (const Face& f : faces) {
    const Vec3 x = cross(sub(p[f[1]], p[f[0]]), sub(p[f[2]], p[f[0]]));
    const double s = dot(x, x), r = std::sqrt(s);
    // The cross product is twice the area in length. A face without area keeps its zero vector
    // here instead of being divided by zero, and its area comes out as 0.
    out.first.push_back(s > 0 ? Vec3{x[0] / r, x[1] / r, x[2] / r} : x);
    out.second.push_back(0.5 * r);
  }
  return out;
}

// Cross products are summed before normalising, so larger faces pull the vertex normal harder. A
// vertex that no face uses keeps the zero vector.
GeomResult<std::vector<Vec3>> vertex_normals(std::span<const Vec3> p, std::span<const Face> faces) {
  if (auto e = check_faces(faces, p.size(), "points")) return std::unexpected(*e);
  std::vector<Vec3> n(p.size(), Vec3{0, 0, 0});
  std::vector<Vec3> c(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) c[i] = cross(sub(p[faces[i][1]], p[faces[i][0]]), sub(p[faces[i][2]], p[faces[i][0]]));
  // All first corners are added before the second and third ones. Swapping the loops would change
  // the order of addition and so the last bits of the result.
  for (int corner = 0; corner < 3; ++corner)
    for (size_t i = 0; i < faces.size(); ++i) n[faces[i][corner]] = add(n[faces[i][corner]], c[i]);
  for (Vec3& v : n) {
    const double s = dot(v, v);
    if (s != 0.0) {
      const double r = std::sqrt(s);
      v = {v[0] / r, v[1] / r, v[2] / r};
    }
  }
  return n;
}

// The normal is the direction in which the points spread least around centre: the eigenvector of
// the smallest eigenvalue of their scatter matrix. Its sign is arbitrary, so callers must orient
// it themselves.
Vec3 plane_normal(std::span<const Vec3> points, const Vec3& centre) {
  double sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
  for (const Vec3& q : points) {
    const Vec3 d = sub(q, centre);
    sxx += d[0] * d[0];
    sxy += d[0] * d[1];
    sxz += d[0] * d[2];
    syy += d[1] * d[1];
    syz += d[1] * d[2];
    szz += d[2] * d[2];
  }
  Eigen::Matrix3d m;
  m << sxx, sxy, sxz, sxy, syy, syz, sxz, syz, szz;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(m);
  const auto& ev = es.eigenvalues();
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (total_key(ev[i]) < total_key(ev[best])) best = i;
  const Eigen::Vector3d v = es.eigenvectors().col(best);
  const double s = v.squaredNorm();
  // A zero or non-finite eigenvector is returned unscaled, as dividing by its length would be
  // meaningless.
  if (s == 0.0 || !std::isfinite(s)) return {v[0], v[1], v[2]};
  const double r = std::sqrt(s);
  return {v[0] / r, v[1] / r, v[2] / r};
}

// Each face spans a tetrahedron with the origin, and the triple product is six times its signed
// volume. For a closed, consistently wound mesh the parts outside cancel, and reversing the
// winding flips the sign. The face (1,0,0), (0,1,0), (0,0,1) contributes 1/6.
GeomResult<double> signed_volume(std::span<const Vec3> p, std::span<const Face> faces) {
  if (auto e = check_faces(faces, p.size(), "points")) return std::unexpected(*e);
  double s = 0.0;
  for (const Face& f : faces) s += dot(p[f[0]], cross(p[f[1]], p[f[2]]));
  return s / 6.0;
}

Vec3 mean(std::span<const Vec3> points) {
  if (points.empty()) return {0, 0, 0};
  Vec3 s{0, 0, 0};
  for (const Vec3& q : points) s = add(s, q);
  const double n = static_cast<double>(points.size());
  return {s[0] / n, s[1] / n, s[2] / n};
}

double median(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v(values.begin(), values.end());
  std::stable_sort(v.begin(), v.end(), [](double a, double b) { return total_key(a) < total_key(b); });
  const size_t n = v.size();
  // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

// xp must be ascending for the binary search to work. Values outside its range take the end
// samples, and surplus entries of the longer array are ignored.
double interp1(double x, std::span<const double> xp_all, std::span<const double> fp) {
  const std::span<const double> xp = xp_all.first(std::min(xp_all.size(), fp.size()));
  if (xp.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(x)) return x;
  if (x < xp[0]) return fp[0];
  if (x >= xp.back()) return fp[xp.size() - 1];
  // The range checks above leave b between 1 and the last index. upper_bound passes over
  // duplicates, so xp[b] is greater than xp[j] and the slope never divides by zero. With xp 0, 10,
  // 20 and x = 15, b is 2 and j is 1.
  const size_t b = static_cast<size_t>(std::upper_bound(xp.begin(), xp.end(), x) - xp.begin());
  const size_t j = b - 1;
  if (x == xp[j]) return fp[j];
  return (x - xp[j]) * ((fp[b] - fp[j]) / (xp[b] - xp[j])) + fp[j];
}

std::vector<double> interp_periodic(std::span<const double> queries, std::span<const double> xp,
                                    std::span<const double> fp, double period) {
  const size_t m = std::min(xp.size(), fp.size());
  std::vector<double> out;
  out.reserve(queries.size());
  if (m == 0) {
    out.assign(queries.size(), std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  const double ap = std::fabs(period);
  auto wrap = [&](double x) {
    double r = std::fmod(x, period);
    // fmod keeps the sign of x, so with period 360 an input of -10 stays -10 until this step makes
    // it 350.
    if (r < 0) r += ap;
    return r;
  };
  std::vector<std::pair<double, double>> s(m);
  for (size_t i = 0; i < m; ++i) s[i] = {wrap(xp[i]), fp[i]};
  std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return total_key(a.first) < total_key(b.first); });
  std::vector<double> x, f;
  x.reserve(m + 2);
  f.reserve(m + 2);
  // One sample is repeated past each end so that queries near the seam interpolate across it. With
  // period 360 and samples at 10 and 350, the table becomes -10, 10, 350, 370, and a query at 355
  // falls a quarter of the way from 350 to 370.
  x.push_back(s.back().first - period);
  f.push_back(s.back().second);
  for (const auto& [a, b] : s) {
    x.push_back(a);
    f.push_back(b);
  }
  x.push_back(s.front().first + period);
  f.push_back(s.front().second);
  for (double q : queries) out.push_back(interp1(wrap(q), x, f));
  return out;
}

// Steps of pi or more are replaced by their equivalent within half a turn, and the corrections
// accumulate over the rest of the signal. Going from 3 to -3 is a step of -6, which becomes about
// 0.283, so the second value turns into about 3.283.
std::vector<double> unwrap(std::span<const double> in) {
  constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
  std::vector<double> out(in.begin(), in.end());
  double corr = 0.0;
  for (size_t i = 1; i < in.size(); ++i) {
    const double d = in[i] - in[i - 1];
    double c = 0.0;
    if (!(std::fabs(d) < kPi)) {
      double w = std::fmod(d + kPi, kTwoPi);
      if (w < 0) w += kTwoPi;
      double e = w - kPi;
      // A step of exactly +pi would wrap to -pi. Restoring the sign keeps its direction and makes
      // the correction zero.
      if (e == -kPi && d > 0) e = kPi;
      c = e - d;
    }
    corr += c;
    out[i] = in[i] + corr;
  }
  return out;
}

std::vector<size_t> subsample(std::span<const size_t> idx, size_t n) {
  const size_t len = idx.size();
  if (n >= len) return {idx.begin(), idx.end()};
  if (n == 0) return {};
  if (n == 1) return {idx[0]};
  // The first and last entries are both kept, with even spacing between: 10 entries reduced to 4
  // give step 3 and positions 0, 3, 6, 9. The case n == 1 has to return earlier because it would
  // divide by zero here.
  const double step = static_cast<double>(len - 1) / static_cast<double>(n - 1);
  std::vector<size_t> out;
  out.reserve(n);
  for (size_t i = 0; i + 1 < n; ++i) out.push_back(idx[static_cast<size_t>(static_cast<double>(i) * step)]);
  // The last entry is added directly, so rounding in i * step cannot miss it.
  out.push_back(idx[len - 1]);
  return out;
}

GeomResult<std::vector<double>> smooth_scalar(std::span<const double> values, std::span<const Edge> edges,
                                              size_t iterations, double lambda) {
  const size_t n = values.size();
  if (auto e = check_edges(edges, n, "values")) return std::unexpected(*e);
  std::vector<double> d(n, 0.0);
  {
    std::vector<uint32_t> c(n, 0);
    for (const Edge& e : edges) ++c[e[0]], ++c[e[1]];
    // The floor of 1 keeps the division below defined for a value without edges.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<double>(std::max<uint32_t>(c[i], 1));
  }
  std::vector<double> v(values.begin(), values.end()), a(n), b(n);
  for (size_t it = 0; it < iterations; ++it) {
    std::fill(a.begin(), a.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
    for (const Edge& e : edges) a[e[0]] += v[e[1]];
    for (const Edge& e : edges) b[e[1]] += v[e[0]];
    // Values change only after both neighbour sums are complete, so an iteration reads nothing but
    // the previous iteration's values. Each value moves by the fraction lambda towards the mean of
    // its neighbours.
    for (size_t i = 0; i < n; ++i) v[i] = ((b[i] + a[i]) / d[i] - v[i]) * lambda + v[i];
  }
  return v;
}

// Decides which part of the triangle is closest to p: a corner, an edge or the interior. The tests
// run in a fixed order and later ones rely on the earlier ones having failed. The dot products are
// shared between them, so only the chosen case computes an actual closest point.
double point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return norm(ap);
  const Vec3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return norm(bp);
  const double vc = d1 * d4 - d3 * d2;
  // The fraction along ab comes from the two projections. With ab of length 2 and p beside its
  // first quarter, d1 = 1 and d3 = -3, which gives 1 / 4.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return norm(sub(p, add(a, scale(ab, d1 / (d1 - d3)))));
  const Vec3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return norm(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return norm(sub(p, add(a, scale(ac, d2 / (d2 - d6)))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return norm(sub(p, add(b, scale(sub(c, b), w))));
  }
  const double s = va + vb + vc;
  // The sum vanishes for a triangle without area, where the interior weights are undefined. The
  // nearest corner is used instead, and NaN results only if all three corner distances are NaN.
  if (s <= 0) {
    double best = std::numeric_limits<double>::quiet_NaN();
    for (double d : {norm(ap), norm(bp), norm(cp)})
      if (!std::isnan(d) && (std::isnan(best) || d < best)) best = d;
    return best;
  }
  return norm(sub(p, add(add(a, scale(ab, vb / s)), scale(ac, vc / s))));
}

namespace {

// Converting an out-of-range double to an integer is undefined, so large quotients are clamped and
// NaN goes to cell 0. The upper literal rounds to 2^63 as a double, which is why the test includes
// equality.
int64_t cell(double x, double h) {
  const double c = std::floor(x / h);
  if (std::isnan(c)) return 0;
  if (c >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (c <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(c);
}

struct CellKey {
  int64_t x, y, z;
  bool operator==(const CellKey&) const = default;
};
// Unsigned arithmetic lets the products wrap without undefined behaviour. Colliding hashes only
// cost time, since the map still compares whole keys.
struct CellHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29)) + static_cast<uint64_t>(k.y) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31)) + static_cast<uint64_t>(k.z) * 0x94D049BB133111EBull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

// Stays put at the integer limits, where adding would overflow. A cell there may be looked up
// twice, which merely repeats work.
int64_t shift(int64_t c, int d) {
  if ((d < 0 && c == std::numeric_limits<int64_t>::min()) || (d > 0 && c == std::numeric_limits<int64_t>::max()))
    return c;
  return c + d;
}

}  // namespace

GeomResult<std::vector<bool>> thin_faces(std::span<const Vec3> p, std::span<const Face> faces, double thickness) {
  auto nr = tri_normals(p, faces);
  if (!nr) return std::unexpected(nr.error());
  const auto& n = nr->first;
  const size_t nf = faces.size();
  std::vector<Vec3> c(nf);
  double r = 0.0;
  for (size_t f = 0; f < nf; ++f) {
    const Vec3 &t0 = p[faces[f][0]], &t1 = p[faces[f][1]], &t2 = p[faces[f][2]];
    c[f] = {(t0[0] + t1[0] + t2[0]) / 3.0, (t0[1] + t1[1] + t2[1]) / 3.0, (t0[2] + t1[2] + t2[2]) / 3.0};
    for (const Vec3* t : {&t0, &t1, &t2}) {
      const double d = norm(sub(*t, c[f]));
      if (!std::isnan(d) && d > r) r = d;
    }
  }
  // A probe lies within r of its own centroid, and the nearest point of the other face lies within
  // r of that face's centroid. Two faces closer than thickness therefore have centroids less than
  // h apart, and searching one cell in each direction is enough. With r = 0.5 and thickness 0.2, h
  // is 1.2.
  double h = 2.0 * r + thickness;
  if (!(h >= 1e-9)) h = 1e-9;
  std::unordered_map<CellKey, std::vector<uint32_t>, CellHash> grid;
  std::vector<CellKey> key(nf);
  for (size_t f = 0; f < nf; ++f) {
    key[f] = {cell(c[f][0], h), cell(c[f][1], h), cell(c[f][2], h)};
    grid[key[f]].push_back(static_cast<uint32_t>(f));
  }
  std::vector<bool> out(nf, false);
  for (size_t i = 0; i < nf && !out.empty(); ++i) {
    const Face& fi = faces[i];
    const Vec3* probe[4] = {&c[i], &p[fi[0]], &p[fi[1]], &p[fi[2]]};
    bool thin = false;
    for (int dx = -1; dx <= 1 && !thin; ++dx)
      for (int dy = -1; dy <= 1 && !thin; ++dy)
        for (int dz = -1; dz <= 1 && !thin; ++dz) {
          auto it = grid.find({shift(key[i].x, dx), shift(key[i].y, dy), shift(key[i].z, dz)});
          if (it == grid.end()) continue;
          for (uint32_t j : it->second) {
            // Only faces whose normals are more than 120 degrees apart can be opposite sides of a
            // wall. The negated test also skips NaN normals.
            if (!(dot(n[i], n[j]) < -0.5)) continue;
            const Face& fj = faces[j];
            bool shared = false;
            for (uint32_t a : fi)
              for (uint32_t b : fj) shared = shared || a == b;
            // Faces with a common vertex touch at distance zero, so a sharp fold would otherwise
            // count as thin.
            if (shared) continue;
            for (const Vec3* q : probe)
              if (point_triangle_distance(*q, p[fj[0]], p[fj[1]], p[fj[2]]) < thickness) {
                thin = true;
                break;
              }
            if (thin) break;
          }
        }
    out[i] = thin;
  }
  return out;
}

}  // namespace qva_algo::reconstruct::geom
