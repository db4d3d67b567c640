#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "qv_geom/qem.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "../src/qem/plan.hpp"
#include "scan_support.hpp"
#include "non_finite.hpp"

using namespace qv_geom::qem;
using qv_mesh::Vec3f;
using scan_test::flat_grid;
using scan_test::scan_patch;

namespace {

using geom_values::kInfd;
using geom_values::kNaNd;

// The settings of "reduce to a fraction of the faces".
DecimateParams ratio_params(double r) {
  DecimateParams p;
  p.ratio = r;
  p.target_faces = 100000;
  p.max_error = kInfd;
  p.boundary_weight = 100;
  p.keep_boundary = true;
  p.keep_labels = true;
  return p;
}

// The settings of "reduce to a distance tolerance".
DecimateParams tolerance_params(double t) {
  DecimateParams p;
  p.tolerance = t;
  p.max_error = kInfd;
  p.boundary_weight = 100;
  p.max_valence = 16;
  p.keep_boundary = true;
  p.keep_labels = true;
  return p;
}

Decimator make(const TriMesh& m, const DecimateParams& p) { return std::move(*Decimator::create(m, m, p)); }

TriMesh tetrahedron() {
  return TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
}

std::string error_text(const qv_geom::GeomResult<Decimation>& r) { return r ? std::string("ok") : r.error().message(); }

bool same(const Decimation& a, const Decimation& b) {
  return a.mesh == b.mesh && a.vertex_map == b.vertex_map && a.collapses == b.collapses &&
         std::bit_cast<uint64_t>(a.max_cost) == std::bit_cast<uint64_t>(b.max_cost);
}

}  // namespace

// ---- Quadrics and distances ----

TEST(Quadric, PlaneErrorAndOptimum) {
  const Quadric q = Quadric::plane({0, 0, 1}, {5, -2, 1}, 1.0);
  EXPECT_EQ(q, (Quadric{0, 0, 0, 0, 0, 0, 0, 1, -1, 1}));
  EXPECT_EQ(q.error({7, 3, 3}), 4.0);
  // One plane: the fallback moves onto it along its normal only.
  const Vec3d o = q.optimum({0.25, -3, 8});
  EXPECT_EQ(o[0], 0.25);
  EXPECT_EQ(o[1], -3);
  EXPECT_NEAR(o[2], 1.0, 1e-12);
  // Zero quadric: the fallback itself.
  EXPECT_EQ(Quadric{}.optimum({1, 2, 3}), (Vec3d{1, 2, 3}));
  // Three planes: their intersection point.
  const Quadric c = Quadric::plane({1, 0, 0}, {2, 0, 0}, 1) + Quadric::plane({0, 1, 0}, {0, -1, 0}, 1) +
                    Quadric::plane({0, 0, 1}, {0, 0, 4}, 1);
  const Vec3d x = c.optimum({0, 0, 0});
  EXPECT_NEAR(x[0], 2, 1e-12);
  EXPECT_NEAR(x[1], -1, 1e-12);
  EXPECT_NEAR(x[2], 4, 1e-12);
}

TEST(Quadric, NonFiniteMatrixKeepsFallback) {
  Quadric q;
  q.xx = kNaNd;
  q.yy = kInfd;
  const Vec3d o = q.optimum({1, 2, 3});
  EXPECT_EQ(o, (Vec3d{1, 2, 3}));
}

// The placement's eigen-decomposition must equal Eigen's bit for bit (the
// decimator's pinned outputs were made with it), sign of zero included.
TEST(Quadric, EigenDecompositionMatchesEigenBitForBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto unit = [&] { return normalize_or_zero({u(rng), u(rng), u(rng)}); };
  std::vector<Quadric> cases = {
      Quadric{},
      Quadric{1, 0, 0, 0, 1, 0, 0, 1, 0, 0},                 // repeated eigenvalue
      Quadric{2, 0, 0, 0, 1, 0, 0, 1, 0, 0},                 // already diagonal
      Quadric{0, 0, 0, 0, 0, 0, 0, 1, -1, 1},                // one plane along z
      Quadric{1e-300, 0, 1e-310, 0, 0, 0, 0, 1e-300, 0, 0},  // denormal off-diagonal
      Quadric{1e300, 1e299, 0, 0, 1e300, 0, 0, 0, 0, 0},
      Quadric{-1, 0.5, 0, 0, -2, 0.25, 0, 3, 0, 0},  // indefinite
  };
  // Sums of a few planes, as the decimator builds them: rank one to three,
  // near-coplanar fans, mixed weights.
  for (int i = 0; i < 20000; ++i) {
    const int planes = 1 + i % 6;
    const Vec3d base = unit();
    Quadric q;
    for (int k = 0; k < planes; ++k) {
      Vec3d n = base;
      const double spread = (i % 3 == 0) ? 1e-6 : (i % 3 == 1 ? 0.1 : 1.0);
      const Vec3d d = unit();
      n = normalize_or_zero({n[0] + spread * d[0], n[1] + spread * d[1], n[2] + spread * d[2]});
      const double w = (i % 5 == 0) ? 100.0 : 1.0;
      q += Quadric::plane(n, {u(rng) * 30, u(rng) * 30, u(rng) * 5}, w);
    }
    cases.push_back(q);
  }
  for (int i = 0; i < 2000; ++i)
    cases.push_back(Quadric{u(rng), u(rng), u(rng), 0, u(rng), u(rng), 0, u(rng), 0, 0});
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  size_t mismatches = 0;
  for (const Quadric& q : cases) {
    Eigen::Matrix3d a;
    a << q.xx, q.xy, q.xz, q.xy, q.yy, q.yz, q.xz, q.yz, q.zz;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a);
    std::array<double, 3> l;
    std::array<Vec3d, 3> v;
    const bool ok = q.eigen(l, v);
    ASSERT_EQ(ok, eig.info() == Eigen::Success);
    if (!ok) continue;
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      same &= bits(l[i]) == bits(eig.eigenvalues()[i]);
      for (int r = 0; r < 3; ++r) same &= bits(v[i][r]) == bits(eig.eigenvectors()(r, i));
    }
    mismatches += !same;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.size();
  // The two-lane form, every case beside its neighbour and beside cases of
  // other kinds (lanes that deflate and stop at different steps).
  size_t pair_mismatches = 0;
  auto same_bits = [&](const Quadric::Eigen3& a, const Quadric::Eigen3& b) {
    if (a.ok != b.ok) return false;
    if (!a.ok) return true;
    for (int i = 0; i < 3; ++i) {
      if (bits(a.values[i]) != bits(b.values[i])) return false;
      for (int r = 0; r < 3; ++r)
        if (bits(a.vectors[i][r]) != bits(b.vectors[i][r])) return false;
    }
    return true;
  };
  for (size_t stride : {size_t(1), size_t(7), size_t(20001)})
    for (size_t i = 0; i < cases.size(); ++i) {
      const Quadric& a = cases[i];
      const Quadric& b = cases[(i + stride) % cases.size()];
      Quadric::Eigen3 sa, sb, pa, pb;
      sa.ok = a.eigen(sa.values, sa.vectors);
      sb.ok = b.eigen(sb.values, sb.vectors);
      Quadric::eigen_pair(a, b, pa, pb);
      pair_mismatches += !same_bits(sa, pa) + !same_bits(sb, pb);
    }
  EXPECT_EQ(pair_mismatches, 0u);
  size_t four_mismatches = 0;
  for (size_t stride : {size_t(1), size_t(5003)})
    for (size_t i = 0; i < cases.size(); ++i) {
      const Quadric* in[4];
      Quadric::Eigen3 s[4], f[4];
      Quadric::Eigen3* res[4] = {&f[0], &f[1], &f[2], &f[3]};
      for (int l = 0; l < 4; ++l) {
        in[l] = &cases[(i + l * stride) % cases.size()];
        s[l].ok = in[l]->eigen(s[l].values, s[l].vectors);
      }
      Quadric::eigen_four(in, res);
      for (int l = 0; l < 4; ++l) four_mismatches += !same_bits(s[l], f[l]);
    }
  EXPECT_EQ(four_mismatches, 0u);
  // A lane that does not converge leaves its partner's result intact.
  Quadric bad{1, kNaNd, 0, 0, 1, 0, 0, 1, 0, 0};
  Quadric::Eigen3 pa, pb, sa, sb;
  Quadric::eigen_pair(bad, cases[10], pa, pb);
  sa.ok = bad.eigen(sa.values, sa.vectors);
  sb.ok = cases[10].eigen(sb.values, sb.vectors);
  EXPECT_FALSE(sa.ok);
  EXPECT_FALSE(pa.ok);
  EXPECT_TRUE(same_bits(sb, pb));
}

// The closed form decides the placement of nearly every quadric the
// decimator builds and lands where the iteration does, at least as near the
// exact point (the pseudo-inverse step in long double); near the threshold,
// or with the flat direction too close to the next one, it leaves the
// decision to the iteration.
TEST(Quadric, ClosedFormOptimumAgreesWithTheIteration) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto unit = [&] { return normalize_or_zero({u(rng), u(rng), u(rng)}); };
  auto iterated = [](const Quadric& q, const Vec3d& f) {
    Quadric::Eigen3 e;
    e.ok = q.eigen(e.values, e.vectors);
    return q.optimum(e, f);
  };
  using M3 = Eigen::Matrix<long double, 3, 3>;
  using V3 = Eigen::Matrix<long double, 3, 1>;
  auto exact = [](const Quadric& q, const Vec3d& f) {
    M3 a;
    a << q.xx, q.xy, q.xz, q.xy, q.yy, q.yz, q.xz, q.yz, q.zz;
    Eigen::SelfAdjointEigenSolver<M3> es(a);
    const V3 fv(f[0], f[1], f[2]);
    const V3 g = a * fv + V3(q.xw, q.yw, q.zw);
    V3 x = fv;
    for (int k = 0; k < 3; ++k)
      if (es.eigenvalues()[k] > 0.001L * es.eigenvalues()[2])
        x -= es.eigenvectors().col(k) * (es.eigenvectors().col(k).dot(g) / es.eigenvalues()[k]);
    return x;
  };
  size_t decided = 0, total = 0;
  double closed_sum = 0.0, iterated_sum = 0.0, closed_worst = 0.0;
  for (int i = 0; i < 30000; ++i) {
    // Fans of one to eight planes, nearly coplanar to wide open, some with
    // border weights: the sums a collapse plans with.
    const int planes = 1 + i % 8;
    const Vec3d base = unit();
    const double spread = (i % 4 == 0) ? 1e-6 : (i % 4 == 1 ? 0.02 : (i % 4 == 2 ? 0.3 : 1.0));
    Quadric q;
    for (int k = 0; k < planes; ++k) {
      const Vec3d d = unit();
      const Vec3d n = normalize_or_zero({base[0] + spread * d[0], base[1] + spread * d[1], base[2] + spread * d[2]});
      q += Quadric::plane(n, {u(rng) * 30, u(rng) * 30, u(rng) * 5}, (i % 5 == 0 && k == 0) ? 100.0 : 1.0);
    }
    const Vec3d f = {u(rng) * 30, u(rng) * 30, u(rng) * 5};
    ++total;
    Vec3d x;
    if (!q.optimum_closed(f, x)) continue;
    ++decided;
    // Rounding grows with the step from the fallback, which an eigenvalue
    // just above the threshold makes long.
    const V3 t = exact(q, f);
    const Vec3d y = iterated(q, f);
    const double step = double((t - V3(f[0], f[1], f[2])).norm());
    double ex = 0.0, ey = 0.0;
    for (int c = 0; c < 3; ++c) {
      ex = std::max(ex, double(std::abs(x[c] - t[c])));
      ey = std::max(ey, double(std::abs(y[c] - t[c])));
    }
    closed_sum += ex;
    iterated_sum += ey;
    closed_worst = std::max(closed_worst, ex / (1.0 + step));
  }
  EXPECT_GE(decided, total * 995 / 1000) << "of " << total;
  EXPECT_LT(closed_worst, 1e-12);
  EXPECT_LE(closed_sum, iterated_sum);
  // Eigenvalues 1, s, s in a turned frame: past the definite bound at 0.0015
  // (all three taken without roots), just above the threshold at 0.001005
  // (by the roots), just below it at 0.000995 (only the largest).
  for (const double s : {0.0015, 0.001005, 0.000995})
    for (int i = 0; i < 20; ++i) {
      const Vec3d a = unit(), t = unit();
      const Vec3d b = normalize_or_zero(cross(a, t)), c = cross(a, b);
      Quadric q = Quadric::plane(a, {u(rng), u(rng), u(rng)}, 1.0);
      q += Quadric::plane(b, {u(rng), u(rng), u(rng)}, s);
      q += Quadric::plane(c, {u(rng), u(rng), u(rng)}, s);
      const Vec3d f = {u(rng), u(rng), u(rng)};
      Vec3d x;
      ASSERT_TRUE(q.optimum_closed(f, x)) << s;
      const V3 e = exact(q, f);
      const double step = double((e - V3(f[0], f[1], f[2])).norm());
      for (int k = 0; k < 3; ++k) EXPECT_LT(double(std::abs(x[k] - e[k])), 1e-12 * (1.0 + step)) << s;
    }
  struct Case {
    const char* name;
    Quadric q;
    bool decides;
  };
  const Case cases[] = {
      {"zero", Quadric{}, true},
      {"all three determined", Quadric{2, 0.5, 0, 1, 1, 0, -2, 3, 0, 0}, true},
      {"one plane", Quadric{0, 0, 0, 0, 0, 0, 0, 1, -1, 1}, true},
      {"two planes", Quadric{1, 0, 0, -1, 1, 0, 2, 0, 0, 0}, true},
      {"eigenvalue at the threshold", Quadric{1, 0, 0, 1, 0.001, 0, 1, 0, 0, 0}, false},
      {"flat direction next to the middle one", Quadric{1, 0, 0, 1, 0.00101, 0, 1, 0.00099, 1, 0}, false},
      {"negative definite", Quadric{-1, 0, 0, 0, -2, 0, 0, -3, 0, 0}, true},
      {"not finite", Quadric{kNaNd, 0, 0, 0, 1, 0, 0, 1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const Vec3d f = {0.5, -1.5, 2};
    Vec3d x;
    ASSERT_EQ(c.q.optimum_closed(f, x), c.decides) << c.name;
    if (!c.decides) continue;
    const Vec3d y = iterated(c.q, f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], y[k], 1e-12) << c.name;
  }
}

// Four or eight placements at once give each the bits and the answer of the
// scalar form, whichever path each lane takes and whatever its neighbours
// take.
TEST(Quadric, ClosedFormInLanesMatchesTheScalarForm) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto unit = [&] { return normalize_or_zero({u(rng), u(rng), u(rng)}); };
  struct Input {
    Quadric q;
    Vec3d f;
  };
  std::vector<Input> cases;
  // Decimator-like fans (all three determined, one direction, a flat one,
  // undecided near the threshold), then the scalar form's early answers.
  for (int i = 0; i < 20000; ++i) {
    const int planes = 1 + i % 8;
    const Vec3d base = unit();
    const double spread = (i % 5 == 0) ? 1e-6 : (i % 5 == 1 ? 0.02 : (i % 5 == 2 ? 0.05 : (i % 5 == 3 ? 0.3 : 1.0)));
    Quadric q;
    for (int k = 0; k < planes; ++k) {
      const Vec3d d = unit();
      const Vec3d n = normalize_or_zero({base[0] + spread * d[0], base[1] + spread * d[1], base[2] + spread * d[2]});
      q += Quadric::plane(n, {u(rng) * 30, u(rng) * 30, u(rng) * 5}, (i % 7 == 0 && k == 0) ? 100.0 : 1.0);
    }
    cases.push_back({q, {u(rng) * 30, u(rng) * 30, u(rng) * 5}});
  }
  const Quadric special[] = {
      Quadric{},
      Quadric{1, 0, 0, 0, 1, 0, 0, 1, 0, 0},
      Quadric{0, 0, 0, 0, 0, 0, 0, 1, -1, 1},
      Quadric{1, 0, 0, -1, 1, 0, 2, 0, 0, 0},
      Quadric{1, 0, 0, 1, 0.001, 0, 1, 0, 0, 0},
      Quadric{1, 0, 0, 1, 0.00101, 0, 1, 0.00099, 1, 0},
      Quadric{-1, 0, 0, 0, -2, 0, 0, -3, 0, 0},
      Quadric{kNaNd, 0, 0, 0, 1, 0, 0, 1, 0, 0},
      Quadric{1, 0, kInfd, 0, 1, 0, 0, 1, 0, 0},
      Quadric{1, 0, 0, kNaNd, 1, 0, 0, 1, 0, 0},
      Quadric{1e-300, 0, 1e-310, 0, 1e-300, 0, 0, 1e-300, 0, 0},
      Quadric{1e300, 1e299, 0, 0, 1e300, 0, 0, 0, 0, 0},
      Quadric{-1, 0.5, 0, 0, -2, 0.25, 0, 3, 0, 0},
      Quadric{1, 0, 0, 0, 0.0015, 0, 0, 0.0015, 0, 0},
      Quadric{1, 0, 0, 0, 0.001005, 0, 0, 0.001005, 0, 0},
  };
  for (const Quadric& q : special) cases.push_back({q, {0.5, -1.5, 2}});
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  size_t mismatches = 0, decided = 0, checked = 0;
  auto check = [&](const Input* const* lanes, int width = 4) {
    const Quadric* in[8];
    const Vec3d* from[8];
    Vec3d got[8], want[8];
    Vec3d* to[8];
    bool ok[8];
    for (int l = 0; l < width; ++l) {
      in[l] = &lanes[l]->q;
      from[l] = &lanes[l]->f;
      to[l] = &got[l];
    }
    if (width == 4) {
      Quadric::optimum_closed_four(in, from, to, ok);
    } else {
      Quadric::optimum_closed_eight(in, from, to, ok);
    }
    for (int l = 0; l < width; ++l) {
      const bool scalar = in[l]->optimum_closed(*from[l], want[l]);
      ++checked;
      decided += scalar;
      bool same = scalar == ok[l];
      if (same && scalar)
        for (int k = 0; k < 3; ++k) same &= bits(got[l][k]) == bits(want[l][k]);
      mismatches += !same;
    }
  };
  for (int width : {4, 8})
    for (size_t stride : {size_t(1), size_t(3), size_t(7919)})
      for (size_t i = 0; i < cases.size(); ++i) {
        const Input* lanes[8];
        for (int l = 0; l < width; ++l) lanes[l] = &cases[(i + size_t(l) * stride) % cases.size()];
        check(lanes, width);
      }
  // Groups of widely spread fans of three or more planes only (all lanes
  // definite, the solve alone), some with a lane the scalar form settles
  // early (zero or not finite) among them.
  std::vector<const Input*> spread_fans;
  for (int i = 0; i < 20000; ++i)
    if (i % 5 == 4 && i % 8 >= 2) spread_fans.push_back(&cases[size_t(i)]);
  const Input settled[] = {{Quadric{}, {0.5, -1.5, 2}}, {Quadric{kNaNd, 0, 0, 0, 1, 0, 0, 1, 0, 0}, {1, 2, 3}}};
  for (int width : {4, 8})
    for (size_t i = 0; i + size_t(width) <= spread_fans.size(); i += size_t(width)) {
      const Input* lanes[8];
      for (int l = 0; l < width; ++l) lanes[l] = spread_fans[i + size_t(l)];
      check(lanes, width);
      lanes[(i / size_t(width)) % size_t(width)] = &settled[(i / 16) % 2];
      check(lanes, width);
    }
  EXPECT_EQ(mismatches, 0u) << "of " << checked;
  // Both answers were exercised.
  EXPECT_GT(decided, checked / 2);
  EXPECT_LT(decided, checked);
}

TEST(Distance, TriangleRegionsAndDegenerate) {
  const Vec3d a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  EXPECT_DOUBLE_EQ(point_triangle_dist2({0.5, 0.5, 3}, a, b, c), 9);   // inside
  EXPECT_DOUBLE_EQ(point_triangle_dist2({-1, -1, 0}, a, b, c), 2);     // corner a
  EXPECT_DOUBLE_EQ(point_triangle_dist2({3, -1, 0}, a, b, c), 2);      // corner b
  EXPECT_DOUBLE_EQ(point_triangle_dist2({1, -2, 0}, a, b, c), 4);      // edge ab
  EXPECT_DOUBLE_EQ(point_triangle_dist2({2, 2, 0}, a, b, c), 2);       // edge bc
  // Collinear corners: the nearest of the three edges.
  EXPECT_DOUBLE_EQ(point_triangle_dist2({1, 1, 0}, a, {1, 0, 0}, b), 1);
  EXPECT_DOUBLE_EQ(segment_dist2({5, 1, 0}, a, b), 10);
  EXPECT_DOUBLE_EQ(segment_dist2({1, 1, 0}, a, a), 2);
}

// ---- Queue ----

TEST(Distance, NearestWalkInLanesMatchesTheScalarWalk) {
  // The tolerance check's walk, face by face: the sphere bound against a
  // limit that falls, the nearest first face, a distance of 0 stopping.
  auto walk = [](const std::vector<NewFace>& faces, const Vec3d& p, const NewFace* own, double tol2) {
    double bound = tol2;
    if (own) bound = std::min(bound, point_triangle_dist2(p, own->corners[0], own->corners[1], own->corners[2]));
    double best = kInfd;
    uint32_t face = kNone;
    double limit = std::min(best, bound) * 1.000000001;
    for (const NewFace& g : faces) {
      const Vec3d e = {p[0] - g.centroid[0], p[1] - g.centroid[1], p[2] - g.centroid[2]};
      const double e2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      if (!(e2 <= g.radius2)) {
        const double lower = std::max(std::sqrt(e2) - g.radius, 0.0);
        if (lower * lower > limit) continue;
      }
      const double d = point_triangle_dist2(p, g.corners[0], g.corners[1], g.corners[2]);
      if (d < best) {
        best = d;
        face = g.face;
        if (best == 0.0) break;
        limit = std::min(best, bound) * 1.000000001;
      }
    }
    return std::pair{best, face};
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto make_face = [](const Vec3d& a, const Vec3d& b, const Vec3d& c, uint32_t id) {
    NewFace nf;
    nf.corners = {a, b, c};
    for (int x = 0; x < 3; ++x) nf.centroid[x] = (a[x] + b[x] + c[x]) * (1.0 / 3.0);
    nf.radius2 = 0.0;
    for (const Vec3d& q : nf.corners) {
      const double dx = q[0] - nf.centroid[0], dy = q[1] - nf.centroid[1], dz = q[2] - nf.centroid[2];
      nf.radius2 = std::max(nf.radius2, dx * dx + dy * dy + dz * dz);
    }
    nf.radius = std::sqrt(nf.radius2);
    nf.face = id;
    return nf;
  };
  size_t mismatches = 0, checked = 0, zeros = 0, none = 0;
  for (int fan = 0; fan < 400; ++fan) {
    // A fan around a centre, slightly bent; every fifth has a collinear face
    // and a face of one point, and every third lies flat.
    const int n = 3 + fan % 12;
    const bool flat = fan % 3 == 0;
    const Vec3d centre{u(rng), u(rng), flat ? 0.0 : 0.1 * u(rng)};
    std::vector<Vec3d> rim;
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * (i + 0.3 * u(rng)) / n;
      rim.push_back({centre[0] + std::cos(a), centre[1] + std::sin(a), flat ? 0.0 : 0.2 * u(rng)});
    }
    std::vector<NewFace> faces;
    // Indices near the top of the range, beyond what a float holds exactly.
    for (int i = 0; i < n; ++i) faces.push_back(make_face(centre, rim[i], rim[(i + 1) % n], 4000000001u + 2 * i));
    if (fan % 5 == 0) {
      const Vec3d mid{(rim[0][0] + rim[1][0]) * 0.5, (rim[0][1] + rim[1][1]) * 0.5, (rim[0][2] + rim[1][2]) * 0.5};
      faces.push_back(make_face(rim[0], mid, rim[1], 90));
      faces.push_back(make_face(centre, centre, centre, 91));
    }
    // Points near the fan, on its corners and off it; owners cycle over
    // the faces and none.
    std::vector<Vec3d> points;
    for (int i = 0; i < 13; ++i) {
      const double s = i % 4 == 0 ? 2.0 : 0.9;
      points.push_back({centre[0] + s * u(rng), centre[1] + s * u(rng), flat ? 0.0 : centre[2] + 0.05 * u(rng)});
    }
    points.push_back(centre);
    points.push_back(rim[0]);
    points.push_back({centre[0] + 5.0, centre[1], centre[2]});
    for (double tol2 : {1e-4, 0.01, 1.0}) {
      for (size_t i = 0; i < points.size(); i += 4) {
        const Vec3d* in[4];
        const NewFace* own[4];
        for (size_t l = 0; l < 4; ++l) {
          const size_t j = std::min(i + l, points.size() - 1);
          in[l] = &points[j];
          own[l] = (j + fan) % (faces.size() + 1) == faces.size() ? nullptr : &faces[(j + fan) % (faces.size() + 1)];
        }
        alignas(32) double best[4];
        uint32_t face[4];
        nearest_four(faces.data(), faces.size(), in, own, tol2, best, face);
        for (size_t l = 0; l < 4; ++l) {
          const auto [want, want_face] = walk(faces, *in[l], own[l], tol2);
          ++checked;
          zeros += want == 0.0;
          none += want_face == kNone;
          mismatches += std::bit_cast<uint64_t>(best[l]) != std::bit_cast<uint64_t>(want) || face[l] != want_face;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << checked;
  // Walks that stopped at 0 and walks that skipped every face were among them.
  EXPECT_GT(zeros, checked / 20);
  EXPECT_GT(none, 0u);
}

TEST(Queue, PopsInKeyOrder) {
  std::mt19937_64 rng(3);
  Queue q;
  std::vector<Key> keys;
  for (int i = 0; i < 500; ++i) {
    const Key k = (Key(rng()) << 64) | rng() % 7;  // many equal high words
    keys.push_back(k);
    q.push(k);
  }
  std::sort(keys.begin(), keys.end());
  for (Key k : keys) ASSERT_TRUE(q.pop() == k);
  EXPECT_TRUE(q.empty());
}

// Compaction drops keys from the middle of the heap and restores the order in
// place; the pops must be those of the remaining keys, sorted.
TEST(Queue, HeapifyAfterRemovalPopsInKeyOrder) {
  for (size_t n : {0, 1, 2, 5, 6, 17, 500}) {
    std::mt19937_64 rng(n);
    Queue q;
    for (size_t i = 0; i < n; ++i) q.push((Key(rng() % 5) << 64) | rng() % 9);
    std::erase_if(q.heap, [](Key k) { return uint64_t(k) % 3 == 0; });
    std::vector<Key> keys(q.heap.begin(), q.heap.end());
    std::shuffle(q.heap.begin(), q.heap.end(), rng);
    q.heapify();
    std::sort(keys.begin(), keys.end());
    for (Key k : keys) ASSERT_TRUE(q.pop() == k) << n;
    EXPECT_TRUE(q.empty());
  }
}

// A round starts from its keys in one ascending run; keys pushed while it is
// taken, below and above the run's front, and compaction halfway through:
// every pop is the least key left.
TEST(Queue, SortedRunAndPushedKeysPopInKeyOrder) {
  std::mt19937_64 rng(11);
  Queue q;
  std::vector<Key> left;
  for (int i = 0; i < 400; ++i) q.sorted.push_back((Key(rng() % 50) << 64) | rng());
  std::sort(q.sorted.begin(), q.sorted.end());
  left.assign(q.sorted.begin(), q.sorted.end());
  for (int step = 0; step < 600 && !q.empty(); ++step) {
    const Key k = q.pop();
    ASSERT_TRUE(k == *std::min_element(left.begin(), left.end())) << step;
    left.erase(std::find(left.begin(), left.end(), k));
    if (step % 3 == 0) {
      const Key pushed = (Key(rng() % 50) << 64) | rng();
      q.push(pushed);
      left.push_back(pushed);
    }
    if (step == 200) {
      auto drop = [](Key x) { return uint64_t(x) % 4 == 0; };
      q.remove_if(drop);
      std::erase_if(left, drop);
    }
    ASSERT_EQ(q.size(), left.size());
    if (!q.empty()) {
      ASSERT_TRUE(q.top() == *std::min_element(left.begin(), left.end()));
    }
  }
  std::vector<Key> rest;
  while (!q.empty()) rest.push_back(q.pop());
  std::sort(left.begin(), left.end());
  EXPECT_TRUE(rest == left);
}

// More keys than the heap holds: its upper half moves out unordered, the
// lowest come back when it runs dry, and compaction reaches both parts. Keys
// pushed in drifting bands (as the costs of a run rise), some below the
// lowest held: every pop and top is the least key left.
TEST(Queue, KeysBeyondTheHeapPopInKeyOrder) {
  std::mt19937_64 rng(5);
  Queue q;
  for (int i = 0; i < 20000; ++i) q.sorted.push_back((Key(rng() % 4000000) << 64) | rng());
  std::sort(q.sorted.begin(), q.sorted.end());
  std::vector<Key> left(q.sorted.begin(), q.sorted.end());
  std::make_heap(left.begin(), left.end(), std::greater<>());
  auto take_least = [&] {
    std::pop_heap(left.begin(), left.end(), std::greater<>());
    const Key k = left.back();
    left.pop_back();
    return k;
  };
  bool spilled = false, refilled = false;
  const size_t rounds = 3 * Queue::kHeapCap;
  for (size_t step = 0; step < rounds; ++step) {
    const uint64_t band = step * 8;
    for (int j = 0; j < (step < rounds / 2 ? 3 : 1); ++j) {
      const Key k = (Key(band + rng() % (step % 7 == 0 ? 4000000 : 200000)) << 64) | rng();
      q.push(k);
      left.push_back(k);
      std::push_heap(left.begin(), left.end(), std::greater<>());
    }
    spilled |= q.outside() != 0;
    ASSERT_TRUE(q.top() == left.front()) << step;
    const size_t far_before = q.outside();
    ASSERT_TRUE(q.pop() == take_least()) << step;
    refilled |= q.outside() < far_before;
    if (step == rounds / 3 || step == 2 * rounds / 3) {
      auto drop = [](Key x) { return uint64_t(x) % 3 == 0; };
      q.remove_if(drop);
      std::erase_if(left, drop);
      std::make_heap(left.begin(), left.end(), std::greater<>());
    }
    ASSERT_EQ(q.size(), left.size());
  }
  EXPECT_TRUE(spilled && refilled);
  while (!q.empty()) ASSERT_TRUE(q.pop() == take_least());
  EXPECT_TRUE(left.empty());
}

// A round's starting run: the keys of all parts in ascending order, whether
// they spread over many cost buckets, crowd into a few as a scan's do, share
// one cost (a bucket above a sixteenth of the keys) or share the leading
// bits of one bucket below that; parts of uneven sizes, some empty.
TEST(Queue, GatheredPartsSortAscending) {
  struct Case {
    const char* name;
    size_t keys;
    std::function<double(std::mt19937_64&)> cost;
  };
  const Case cases[] = {
      {"few keys", 3000, [](std::mt19937_64& r) { return double(r() % 1000) * 1e-3; }},
      {"spread", 300000, [](std::mt19937_64& r) { return std::ldexp(double(r() % 1000 + 1), int(r() % 60) - 40); }},
      {"scan-like", 300000,
       [](std::mt19937_64& r) { return std::exp(std::normal_distribution<double>(-12.0, 1.5)(r)); }},
      {"one cost", 200000, [](std::mt19937_64&) { return 0.25; }},
      {"one crowded bucket", 200000,
       [](std::mt19937_64& r) { return r() % 20 == 0 ? 1.0 + double(r() % 4) * 1e-9 : double(r() % 977 + 1); }},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.keys);
    std::vector<std::vector<Key>> parts;
    std::vector<Key> all;
    for (size_t i = 0; i < c.keys;) {
      const size_t n = std::min<size_t>(c.keys - i, rng() % 5 == 0 ? 0 : rng() % 7000);
      parts.emplace_back();
      for (size_t j = 0; j < n; ++j, ++i) {
        const Key k = make_key(c.cost(rng), uint32_t(i), uint32_t(rng()), uint32_t(rng()), uint8_t(rng() % 4));
        parts.back().push_back(k);
        all.push_back(k);
      }
    }
    std::sort(all.begin(), all.end());
    const auto runs = qv_jobs::under_thread_counts([&] {
      std::vector<Key> out;
      gather_sorted(parts, out);
      return out;
    });
    for (const auto& out : runs) EXPECT_TRUE(out == all) << c.name;
  }
}

namespace {

// Pushes n keys in an order unrelated to their value, with equal high words.
std::vector<Key> push_spread(Queue& q, std::mt19937_64& rng, int n) {
  std::vector<Key> keys;
  for (int i = 0; i < n; ++i) {
    const Key k = (Key(rng() % 100000) << 64) | rng();
    keys.push_back(k);
    q.push(k);
  }
  return keys;
}

}  // namespace

// Far grows past a million keys, so that refills split it in chunks side by
// side; the keys come in an order unrelated to their value, with equal high
// words. Every pop is the next key in order.
TEST(Queue, RefillsOfALargeFarPopInKeyOrder) {
  std::mt19937_64 rng(9);
  Queue q;
  std::vector<Key> keys = push_spread(q, rng, 1200000);
  ASSERT_GT(q.outside(), size_t(1) << 20);
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(q.pop() == keys[i]) << i;
  EXPECT_TRUE(q.empty());
}

// Far holds several near bands' worth, half of it copies of its least
// key (so that a band is that key alone, which then all comes at once), and
// keys are pushed between the refills, below the band's cut and above it:
// every pop is the least key left.
TEST(Queue, PushesBetweenTheBandsOfALargeFarPopInKeyOrder) {
  std::mt19937_64 rng(13);
  Queue q;
  std::vector<Key> left;
  auto push = [&](Key k) {
    q.push(k);
    left.push_back(k);
    std::push_heap(left.begin(), left.end(), std::greater<>());
  };
  const Key least = Key(5) << 64;
  for (size_t i = 0; i < 3 * Queue::kNear; ++i) push(i % 2 == 0 ? least : (Key(10 + rng() % 100000) << 64) | rng());
  for (size_t step = 0; !q.empty(); ++step) {
    ASSERT_TRUE(q.top() == left.front()) << step;
    const Key k = q.pop();
    std::pop_heap(left.begin(), left.end(), std::greater<>());
    ASSERT_TRUE(k == left.back()) << step;
    left.pop_back();
    if (step % 2 == 0 && step < 4 * Queue::kNear) push(k + ((Key(rng() % 30000) << 64) | rng()));
  }
  EXPECT_TRUE(left.empty());
}

// Keys a refill brings and the filter drops never pop; the others pop in
// order. A refill that brings only dropped keys still returns one of them.
TEST(Queue, PopDroppingLeavesOutARefillsDroppedKeys) {
  std::mt19937_64 rng(11);
  for (bool all : {false, true}) {
    Queue q;
    std::vector<Key> keys = push_spread(q, rng, 300000);
    ASSERT_NE(q.outside(), 0u);
    auto drop = [&](Key x) { return all || uint64_t(x) % 3 == 0; };
    std::vector<Key> popped;
    while (!q.empty()) popped.push_back(q.pop_dropping(drop, [](Key) {}));
    EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end())) << all;
    std::sort(keys.begin(), keys.end());
    std::vector<Key> kept, popped_kept;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(kept), [&](Key x) { return !drop(x); });
    std::copy_if(popped.begin(), popped.end(), std::back_inserter(popped_kept), [&](Key x) { return !drop(x); });
    EXPECT_TRUE(popped_kept == kept) << all;
    // Most keys pass through far: most dropped keys are left out.
    EXPECT_LT(popped.size(), all ? keys.size() / 2 : keys.size() * 3 / 4) << all;
  }
}

// The chunked filter of the refills and compactions keeps, and hands on, the
// keys that one pass in order would: on one thread and side by side, for an
// empty array, one shorter than a chunk, whole chunks and a part chunk at the
// end. What leaves is appended after what the sink held.
TEST(Queue, KeepIfIsOnePassInOrder) {
  std::mt19937_64 rng(3);
  tbb::task_arena one(1), four(4);
  auto keep = [](Key k) { return uint64_t(k) % 5 != 0; };
  for (size_t n : {size_t(0), size_t(1000), Queue::kSideBySide, Queue::kSideBySide + Queue::kChunk / 3}) {
    std::vector<Key> keys(n), kept, left{Key(7)};
    Key least = Queue::kNoKey;
    for (Key& k : keys) {
      k = (Key(rng()) << 64) | rng();
      if (keep(k)) {
        kept.push_back(k);
        least = std::min(least, k);
      } else {
        left.push_back(k);
      }
    }
    for (tbb::task_arena* arena : {&one, &four})
      arena->execute([&] {
        std::vector<Key> dropped = keys, handed = keys, sink{Key(7)};
        EXPECT_TRUE(Queue::keep_if(dropped, keep, [](Key) {}, nullptr) == least) << n;
        EXPECT_TRUE(dropped == kept) << n;
        EXPECT_TRUE(Queue::keep_if(handed, keep, [](Key) {}, &sink) == least) << n;
        EXPECT_TRUE(handed == kept) << n;
        EXPECT_TRUE(sink == left) << n;
      });
  }
}

TEST(Queue, KeyLayout) {
  const Key k = make_key(1.5, 7, 9, (1u << 30) + 5, 2);
  EXPECT_EQ(uint32_t(k >> 96), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(uint32_t(k >> 64), 7u);
  EXPECT_EQ(uint32_t(k >> 32), 9u);
  EXPECT_EQ(uint32_t(k) >> 2, 5u);  // stamp modulo 2^30
  EXPECT_EQ(uint32_t(k) & 3, 2u);
  EXPECT_EQ(cost_bits(kInfd), std::bit_cast<uint32_t>(std::numeric_limits<float>::max()));
  EXPECT_EQ(cost_bits(1e300), std::bit_cast<uint32_t>(std::numeric_limits<float>::max()));
  EXPECT_EQ(cost_bits(-0.0), 0u);
  EXPECT_LT(make_key(0.5, 9, 10, 0, 0), make_key(0.75, 0, 1, 0, 0));
}

// ---- Set-up ----

// The pooled face lists must read as the nested lists they replace through
// every move to the pool's end (as a list grows, or room is asked for) and
// every compaction of the pool.
TEST(Setup, FaceListsKeepTheirOrderThroughGrowthAndCompaction) {
  const std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {3, 4, 0}};
  const std::vector<uint8_t> alive = {1, 1, 0, 1};
  FaceLists lists;
  lists.assign(6, faces, alive);
  std::vector<std::vector<uint32_t>> want = {{0, 1, 3}, {0}, {0, 1}, {1, 3}, {3}, {}};
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const uint32_t v = rng() % 6;
    const uint32_t op = rng() % 10;
    if (op < 6) {
      const uint32_t f = 4 + uint32_t(step);
      lists.push_back(v, f);
      want[v].push_back(f);
    } else if (op < 8 && !want[v].empty()) {
      const uint32_t f = want[v][rng() % want[v].size()];
      lists.erase(v, f);
      want[v].erase(std::find(want[v].begin(), want[v].end(), f));
    } else if (op < 9) {
      const uint32_t more = 1 + rng() % 9;
      lists.reserve(v, uint32_t(want[v].size()) + more);
      ASSERT_GE(lists.spare(v), more);
    } else {
      lists.release(v);
      want[v].clear();
    }
    if (step % 997 == 0 || step == 19999)
      for (uint32_t u = 0; u < 6; ++u) {
        const auto got = lists[u];
        ASSERT_EQ(std::vector<uint32_t>(got.begin(), got.end()), want[u]) << "vertex " << u << " step " << step;
      }
  }
}

TEST(Setup, LargeFaceListsAreInFaceOrderOnAnyThreadCount) {
  // Enough faces for the lists to be filled side by side. Corners drawn at
  // random over many vertices take their slots out of order; over a few
  // vertices, or near the face's own place in the table as a scan's are
  // (with a face now and then reaching far back), each range of vertices
  // is filled by one task.
  struct Case {
    uint32_t verts;
    bool banded;
  };
  for (const Case& at : {Case{3000, false}, Case{40000, false}, Case{40000, true}}) {
    const uint32_t kVerts = at.verts, kFaces = 60000;
    std::mt19937 rng(11);
    std::vector<Face> faces(kFaces);
    std::vector<uint8_t> alive(kFaces);
    std::vector<std::vector<uint32_t>> want(kVerts);
    for (uint32_t f = 0; f < kFaces; ++f) {
      auto draw = [&] {
        if (!at.banded || f % 30000 == 17) return uint32_t(rng() % kVerts);
        return std::min(kVerts - 1, uint32_t(uint64_t(f) * kVerts / kFaces + rng() % 40));
      };
      const uint32_t a = draw();
      uint32_t b = draw(), c = draw();
      while (b == a) b = (b + 1) % kVerts;
      while (c == a || c == b) c = (c + 1) % kVerts;
      faces[f] = {a, b, c};
      alive[f] = f % 7 != 0;
      if (alive[f])
        for (uint32_t v : faces[f]) want[v].push_back(f);
    }
    const auto runs = qv_jobs::under_thread_counts([&] {
      FaceLists lists;
      lists.assign(kVerts, faces, alive);
      std::vector<std::vector<uint32_t>> got(kVerts);
      for (uint32_t v = 0; v < kVerts; ++v) got[v].assign(lists[v].begin(), lists[v].end());
      return got;
    });
    for (const auto& got : runs) EXPECT_EQ(got, want) << kVerts << " vertices, banded " << at.banded;
  }
  // Enough lists for the compaction to place them in pieces: most are
  // released, and the rest grow until the pool is compacted.
  constexpr uint32_t kMany = 50000;
  std::vector<Face> fan(kMany);
  for (uint32_t f = 0; f < kMany; ++f) fan[f] = {f, (f + 1) % kMany, (f + 2) % kMany};
  std::vector<std::vector<uint32_t>> kept(kMany);
  for (uint32_t f = 0; f < kMany; ++f)
    for (uint32_t v : fan[f]) kept[v].push_back(f);
  constexpr uint32_t kSteps = 40;
  for (uint32_t v = 0; v < kMany; ++v) {
    if (v % 5 != 0) {
      kept[v].clear();
      continue;
    }
    std::sort(kept[v].begin(), kept[v].end());
    for (uint32_t step = 0; step < kSteps; ++step) kept[v].push_back(kMany + step);
  }
  const auto compacted = qv_jobs::under_thread_counts([&] {
    FaceLists lists;
    lists.assign(kMany, fan, {});
    for (uint32_t v = 0; v < kMany; ++v)
      if (v % 5 != 0) lists.release(v);
    for (uint32_t step = 0; step < kSteps; ++step)
      for (uint32_t v = 0; v < kMany; v += 5) lists.push_back(v, kMany + step);
    std::vector<std::vector<uint32_t>> got(kMany);
    for (uint32_t v = 0; v < kMany; ++v) got[v].assign(lists[v].begin(), lists[v].end());
    return got;
  });
  for (const auto& got : compacted) EXPECT_EQ(got, kept);
}

TEST(Setup, SingleTriangleBoundaryQuadrics) {
  // The unused fourth vertex puts the box centre at the origin, so frame and
  // mesh coordinates agree.
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 0}}, {{0, 1, 2}});
  DecimateParams p = ratio_params(1);
  const Decimator d = make(m, p);
  EXPECT_EQ(d.centre, (Vec3d{0, 0, 0}));
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_TRUE(d.verts[v].border);
    EXPECT_FALSE(d.verts[v].pinned);
  }
  // Vertex 0: face plane z = 0 plus the planes x = 0 and y = 0 of its two
  // border edges, each of weight 100.
  EXPECT_EQ(d.quadrics[0], (Quadric{100, 0, 0, 0, 100, 0, 0, 1, 0, 0}));
  EXPECT_EQ(d.quadrics[3], Quadric{});
  EXPECT_TRUE(d.vertex_faces[3].empty());
  // Without keep_boundary only the face plane remains.
  p.keep_boundary = false;
  EXPECT_EQ(make(m, p).quadrics[0], (Quadric{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(Setup, FacePlanesSumInListOrderBitForBit) {
  // A jittered grid with a sliver, a face of collinear corners and one of
  // coincident corners (zero normals, no plane): each vertex's quadric is
  // its faces' unit planes summed in list order, whatever lanes the normals
  // were found in.
  TriMesh m = flat_grid(7, 6);
  std::mt19937 rng(5);
  for (auto& p : m.vertices)
    for (float& c : p) c += float(rng() % 1000) * 1e-4f;
  const uint32_t n = uint32_t(m.vertices.size());
  m.vertices.push_back({0.0f, 0.0f, 0.0f});
  m.vertices.push_back({1.0f, 1.0f, 1.0f});
  m.vertices.push_back({2.0f, 2.0f, 2.0f});
  m.vertices.push_back({2.0f, 2.0f, 2.0f});
  m.faces.push_back({n, n + 1, n + 2});
  m.faces.push_back({n + 1, n + 2, n + 3});
  m.faces.push_back({0, 1, n + 3});
  m.faces.push_back({n + 2, n + 3, n});
  DecimateParams p = ratio_params(1);
  p.keep_boundary = false;
  const Decimator d = make(m, p);
  for (uint32_t v = 0; v < d.verts.size(); ++v) {
    Quadric want;
    for (uint32_t f : d.vertex_faces[v]) {
      const Face& t = d.faces[f];
      const Vec3d& a = d.verts[t[0]].position;
      const Vec3d& b = d.verts[t[1]].position;
      const Vec3d& c = d.verts[t[2]].position;
      const Vec3d e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const Vec3d u = normalize_or_zero(
          {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]});
      if (u[0] != 0.0 || u[1] != 0.0 || u[2] != 0.0) want += Quadric::plane(u, a, 1.0);
    }
    EXPECT_EQ(d.quadrics[v], want) << "vertex " << v;
  }
}

TEST(Setup, TetrahedronAndNonManifoldEdge) {
  const TriMesh tet = tetrahedron();
  const Decimator d = make(tet, ratio_params(1));
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_FALSE(d.verts[v].border);
    EXPECT_FALSE(d.verts[v].pinned);
    // Three unit plane quadrics: the trace of A is 3.
    EXPECT_NEAR(d.quadrics[v].xx + d.quadrics[v].yy + d.quadrics[v].zz, 3.0, 1e-12);
  }
  // Every tetrahedron collapse would leave an opposite corner with two
  // neighbours.
  Decimator dd = make(tet, ratio_params(1));
  const auto plan = dd.plan(0, 1, 0);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(dd.validate(*plan));

  // Three faces on edge (0, 1) pin both ends; a face with a repeated index
  // is dead from the start.
  TriMesh fin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
              {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 2, 3}});
  const Decimator e = make(fin, ratio_params(1));
  EXPECT_TRUE(e.verts[0].pinned && e.verts[1].pinned);
  EXPECT_FALSE(e.verts[2].pinned || e.verts[3].pinned || e.verts[4].pinned);
  EXPECT_EQ(e.live_faces, 3u);
  EXPECT_FALSE(e.face_alive[3]);
  EXPECT_FALSE(e.plan(0, 1, 0).has_value());  // both ends anchored
}

TEST(Setup, LabelsPinAndBlockPlans) {
  TriMesh m = flat_grid(4, 4);
  m.vertex_labels = std::vector<uint16_t>(m.vertices.size(), 1);
  for (uint32_t v = 0; v < m.vertices.size(); ++v)
    if (m.vertices[v][0] < 1.5f) (*m.vertex_labels)[v] = 2;
  DecimateParams p = ratio_params(0.5);
  const Decimator d = make(m, p);
  ASSERT_TRUE(d.labels);
  const uint32_t left = 1 + 5 * 2, right = 2 + 5 * 2;  // x = 1 and x = 2 on row 2
  EXPECT_TRUE(d.verts[left].pinned && d.verts[right].pinned);
  EXPECT_FALSE(d.plan(left, right, 0).has_value());
  p.keep_labels = false;
  const Decimator e = make(m, p);
  EXPECT_FALSE(e.labels);
  EXPECT_FALSE(e.verts[left].pinned);

  // Face labels only: pin where a vertex's faces disagree, no labels kept.
  TriMesh f = flat_grid(4, 4);
  f.face_labels = std::vector<uint16_t>(f.faces.size(), 0);
  for (size_t i = 0; i < f.faces.size() / 2; ++i) (*f.face_labels)[i] = 1;
  const Decimator g = make(f, ratio_params(0.5));
  EXPECT_FALSE(g.labels);
  EXPECT_TRUE(g.verts[12].pinned);  // row 2, x = 2: faces of both halves
  EXPECT_FALSE(g.verts[6].pinned);  // row 1, inside the first half
}

TEST(Setup, ToleranceRecordAndNormalCap) {
  const TriMesh m = scan_patch(6, 1.0f, 0.01f, 1);
  DecimateParams p = tolerance_params(0.05);
  const Decimator d = make(m, p);
  ASSERT_TRUE(d.tolerance);
  ASSERT_EQ(d.tolerance->points->size(), d.verts.size());
  for (size_t v = 0; v < d.verts.size(); ++v) EXPECT_EQ((*d.tolerance->points)[v], d.verts[v].position);
  EXPECT_FALSE(d.tolerance->normal_cap);
  EXPECT_EQ(d.tolerance->search_radius, 0.05f);
  size_t owned = 0;
  for (const auto& l : d.tolerance->owned_points) owned += l.size();
  EXPECT_EQ(owned, m.vertices.size());
  EXPECT_EQ(d.tolerance->owned_points[0], (std::vector<uint32_t>{0, 1, 8}));

  p.max_normal_angle_deg = 8;
  const Decimator c = make(m, p);
  ASSERT_TRUE(c.tolerance->normal_cap);
  EXPECT_NEAR(c.tolerance->normal_cap->cos_max, std::cos(8 * 0.017453292519943295), 0);

  DecimateParams q = ratio_params(0.5);
  q.max_normal_angle_deg = 8;
  EXPECT_FALSE(make(m, q).tolerance);
}

// ---- Planning and validation ----

TEST(Plan, AnchoringAndPlacementModes) {
  const TriMesh m = flat_grid(3, 3);
  const Decimator d = make(m, ratio_params(0.5));
  // Vertex 1 is on the border, 5 inside: the border vertex is kept in place.
  const auto p = d.plan(1, 5, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keep, 1u);
  EXPECT_EQ(p->remove, 5u);
  EXPECT_FALSE(p->free);
  EXPECT_EQ(p->position, d.verts[1].position);
  // Two inner vertices: the smaller index survives whatever the mode.
  for (uint8_t mode : {0, 1, 2, 3}) {
    const auto q = d.plan(5, 6, mode);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->keep, 5u);
    EXPECT_TRUE(q->free);
    EXPECT_GE(q->cost, 0.0);
  }
  EXPECT_EQ(d.plan(5, 6, 1)->position, d.verts[5].position);
  EXPECT_EQ(d.plan(5, 6, 2)->position, d.verts[6].position);
  const Vec3d& p5 = d.verts[5].position;
  const Vec3d& p6 = d.verts[6].position;
  const Vec3d mid = {(p5[0] + p6[0]) * 0.5, (p5[1] + p6[1]) * 0.5, 0};
  EXPECT_EQ(d.plan(5, 6, 3)->position, mid);
  EXPECT_EQ(d.plan(5, 6, 7)->position, mid);
  // Locked ends have no plan.
  Decimator e = make(m, ratio_params(0.5));
  e.verts[6].locked = 1;
  EXPECT_FALSE(e.plan(5, 6, 0));
}

// Edges of several callers planned through shared lanes get the keys each
// caller's edges get alone, in its own list: a lane must keep its edge's
// view (stamps, quadrics, fallback) and owner. The edges from a multiple of
// three sum two halves whose smallest eigenvalue lies just under the
// threshold: the closed form leaves them to the iteration, and their
// placement keeps the fallback along the flat direction.
TEST(Plan, SharedLanesKeepEachCallersKeys) {
  const Decimator d = make(flat_grid(12, 12, 0.1f), ratio_params(0.5));
  struct View {
    const Decimator& d;
    uint32_t salt;
    const Vec3d& position(uint32_t v) const { return d.verts[v].position; }
    Quadric quadric(uint32_t v) const {
      Quadric q;
      if (v % 3 != 2) {
        // Flat along x, where the grid's midpoints differ.
        q.yy = q.zz = 0.5;
        q.xx = 0.0005 - 2.5e-7;
      } else {
        const double t = 0.1 * ((v * 7 + salt * 13) % 11);
        q.xx = 1.0 + t;
        q.yy = 0.7;
        q.zz = 0.3 + 0.5 * t;
        q.xy = 0.1 * t;
      }
      q.xw = 0.01 * salt;
      q.zw = -0.02 * v;
      q.ww = 1.0;
      return q;
    }
    bool border(uint32_t) const { return false; }
    uint32_t stamp(uint32_t v) const { return v + 5 * salt; }
  };
  std::vector<View> views;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> edges;
  for (uint32_t i = 0; i < 5; ++i) {
    views.push_back({d, i});
    auto& e = edges.emplace_back();
    for (uint32_t v = 13 + i; v < 13 + i + 3 * (i + 2); ++v) e.emplace_back(v, v + 1);
  }
  std::vector<std::vector<Key>> alone(views.size()), shared(views.size());
  for (size_t i = 0; i < views.size(); ++i) plan_keys_in(d, views[i], edges[i], alone[i]);
  {
    // Round robin, so that every group of lanes mixes callers.
    KeyPlanner planner(d);
    for (size_t at = 0, added = 1; added != 0; ++at) {
      added = 0;
      for (size_t i = 0; i < views.size(); ++i)
        if (at < edges[i].size()) {
          planner.add(views[i], edges[i][at].first, edges[i][at].second, shared[i]);
          ++added;
        }
    }
    planner.finish();
  }
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(alone[i].size(), edges[i].size());
    std::sort(alone[i].begin(), alone[i].end());
    std::sort(shared[i].begin(), shared[i].end());
    EXPECT_EQ(alone[i], shared[i]) << i;
  }
}

// A plan taken from the lanes is the edge's own plan bit for bit, whatever
// shares its group of lanes, and the keys beside it stay their callers':
// edges at a locked end (no plan), at a pinned one (anchored, no solve),
// settled by the closed form, and left to the iteration (quadrics flat just
// under the threshold).
TEST(Plan, PlansFromTheLanesAreTheEdgesPlans) {
  Decimator d = make(scan_patch(8, 0.2f, 0.004f, 4), ratio_params(0.5));
  d.verts[10].locked = 1;
  d.verts[20].pinned = 1;
  for (uint32_t v = 30; v < 40; ++v) {
    Quadric q;
    q.yy = q.zz = 0.5;
    q.xx = 0.0005 - 2.5e-7;
    q.ww = 1.0;
    d.quadrics[v] = q;
  }
  std::vector<std::pair<uint32_t, uint32_t>> edges, key_edges;
  for (uint32_t a = 0; a < d.verts.size(); ++a) {
    std::vector<uint32_t> around;
    neighbours(d.vertex_faces, d.faces, a, around);
    for (uint32_t b : around)
      if (a < b) edges.emplace_back(a, b);
  }
  auto by_lanes = [&](size_t i) {
    const auto [a, b] = edges[i];
    return i % 3 == 0 || a == 10 || b == 10 || a == 20 || b == 20;
  };
  std::vector<std::optional<Plan>> plans(edges.size());
  std::vector<Key> shared, alone;
  {
    KeyPlanner planner(d);
    for (size_t i = 0; i < edges.size(); ++i) {
      if (by_lanes(i)) {
        planner.add_plan(AsIs{d}, edges[i].first, edges[i].second, plans[i]);
      } else {
        planner.add(AsIs{d}, edges[i].first, edges[i].second, shared);
        key_edges.push_back(edges[i]);
      }
    }
    planner.finish();
  }
  plan_keys_in(d, AsIs{d}, key_edges, alone);
  std::sort(alone.begin(), alone.end());
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(alone, shared);
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  size_t none = 0, anchored = 0, free = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!by_lanes(i)) continue;
    const auto [a, b] = edges[i];
    const auto want = d.plan(a, b, 0);
    ASSERT_EQ(bool(want), bool(plans[i])) << a << " " << b;
    if (!want) {
      ++none;
      continue;
    }
    const Plan& got = *plans[i];
    for (int c = 0; c < 3; ++c) EXPECT_EQ(bits(got.position[c]), bits(want->position[c])) << a << " " << b;
    EXPECT_EQ(bits(got.cost), bits(want->cost)) << a << " " << b;
    EXPECT_EQ(got.keep, want->keep);
    EXPECT_EQ(got.remove, want->remove);
    EXPECT_EQ(got.free, want->free);
    ++(want->free ? free : anchored);
  }
  EXPECT_GT(none, 0u);
  EXPECT_GT(anchored, 0u);
  EXPECT_GT(free, 10u);
}

// An optimum edge's key waits in the lanes until finish(); a planner left
// unfinished while an exception unwinds emits nothing, since the lists its
// keys belong to may already be gone.
TEST(Plan, UnfinishedPlannerEmitsNothing) {
  const Decimator d = make(flat_grid(12, 12, 0.1f), ratio_params(0.5));
  std::vector<Key> out;
  try {
    KeyPlanner planner(d);
    planner.add(AsIs{d}, 40, 41, out);
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(out.empty());
  KeyPlanner planner(d);
  planner.add(AsIs{d}, 40, 41, out);
  EXPECT_TRUE(out.empty());
  planner.finish();
  EXPECT_EQ(out.size(), 1u);
}

TEST(Validate, TopologyLimits) {
  const TriMesh m = flat_grid(4, 4);
  Decimator d = make(m, ratio_params(0.5));
  using enum Decimator::Refusal;
  auto refusal = [&](const Plan& p) {
    Decimator::Refusal why = none;
    EXPECT_FALSE(d.validate(p, &why));
    return why;
  };
  // An edge between two inner vertices is valid.
  const auto inner = d.plan(6, 7, 0);
  ASSERT_TRUE(inner);
  EXPECT_TRUE(d.validate(*inner));
  // The diagonal of a corner quad: an inner edge between two border vertices.
  const auto rim = d.plan(3, 9, 0);
  ASSERT_TRUE(rim);
  EXPECT_EQ(refusal(*rim), topology);
  // Vertices 6 and 8 are two apart.
  const auto apart = d.plan(6, 8, 0);
  ASSERT_TRUE(apart);
  EXPECT_EQ(refusal(*apart), topology);
  // Valence limit.
  d.max_valence = 6;
  EXPECT_EQ(refusal(*inner), topology);
  d.max_valence = 0;
  // Edge-length limit on the new edges.
  d.max_edge2 = 0.5;
  EXPECT_EQ(refusal(*inner), placement);
  d.max_edge2 = 100;
  EXPECT_TRUE(d.validate(*inner));
  // A placement that folds the faces over is rejected.
  Plan flip = *inner;
  flip.position = {d.verts[6].position[0] + 5.0, d.verts[6].position[1], 0.0};
  EXPECT_EQ(refusal(flip), placement);
}

// The shape test refuses a placement that folds any one face that stays,
// wherever that face lies among the ones tested together: a fan of eleven
// around a centre moved along its edge to the first rim vertex (nine faces
// stay), pushed just past each remaining rim chord in turn.
TEST(Validate, AFoldAnywhereInTheFanRefusesThePlacement) {
  constexpr uint32_t n = 11;
  TriMesh m;
  m.vertices.push_back({0.0f, 0.0f, 0.0f});
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    m.vertices.push_back({float(std::cos(a)), float(std::sin(a)), 0.0f});
  }
  for (uint32_t i = 1; i <= n; ++i) m.faces.push_back({0, i, i % n + 1});
  Decimator d = make(m, ratio_params(0.5));
  Plan p;
  p.keep = 0;
  p.remove = 1;
  p.position = {0.5 * d.verts[1].position[0], 0.5 * d.verts[1].position[1], 0.0};
  EXPECT_TRUE(d.check_placement(p, {}, {}));
  for (uint32_t i = 2; i < n; ++i) {
    const Vec3d& a = d.verts[i].position;
    const Vec3d& b = d.verts[i + 1].position;
    p.position = {0.51 * (a[0] + b[0]), 0.51 * (a[1] + b[1]), 0.0};
    EXPECT_FALSE(d.check_placement(p, {}, {})) << "past chord " << i;
  }
}

TEST(Validate, RefusalsOfTheOptimumCarryOverToTheOtherPlacements) {
  // The run takes the optimum's refusal for the edge's other placements: a
  // refusal by topology refuses each of them, and after one by the distance
  // bound the checks that read the position decide as the full ones. On a
  // noisy patch half decimated (folds, valence and link refusals side by
  // side), with and without a tight tolerance.
  using enum Decimator::Refusal;
  const TriMesh patch = scan_patch(24, 1.0f, 0.4f, 7);
  const TriMesh waved = scan_test::grid(14, 14, 1.0f, [](float x, float y) {
    return 0.6f * std::sin(0.9f * x) * std::cos(0.7f * y) + (x > 6.5f ? 0.8f : 0.0f);
  });
  std::map<Decimator::Refusal, size_t> seen;
  for (const auto& [m, params] : {std::pair{&patch, ratio_params(0.5)}, std::pair{&patch, tolerance_params(0.05)},
                                  std::pair{&waved, tolerance_params(0.3)}}) {
    Decimator d = make(*m, params);
    d.max_valence = 8;
    d.run(m->faces.size() / 2, kInfd);
    std::vector<uint32_t> around;
    for (uint32_t a = 0; a < d.verts.size(); ++a) {
      if (!d.verts[a].alive) continue;
      neighbours(d.vertex_faces, d.faces, a, around);
      for (uint32_t b : around) {
        if (b < a) continue;
        const auto p = d.plan(a, b, 0);
        Decimator::Refusal why = none;
        if (!p || d.validate(*p, &why)) continue;
        ++seen[why];
        if (why == placement) continue;
        for (uint8_t mode = 1; mode < 4; ++mode) {
          const auto q = d.plan(a, b, mode);
          if (!q) continue;
          if (why == topology) {
            EXPECT_FALSE(d.validate(*q)) << a << " " << b;
            continue;
          }
          ASSERT_FALSE(d.validate(*p, &why));  // as the run leaves the neighbour lists
          const bool placed = d.validate_placed(*q);
          const auto placed_pending = d.tolerance->pending;
          EXPECT_EQ(placed, d.validate(*q)) << a << " " << b << " " << int(mode);
          if (placed) {
            EXPECT_EQ(placed_pending, d.tolerance->pending);
          }
        }
      }
    }
  }
  EXPECT_GT(seen[topology], 50u);
  EXPECT_GT(seen[placement], 5u);
  EXPECT_GT(seen[distance], 50u);
}

TEST(Validate, ToleranceBound) {
  // A tent: two planes meeting at a ridge. Collapsing across the ridge moves
  // the surface by far more than a small tolerance.
  TriMesh tent = scan_test::grid(6, 6, 1.0f, [](float x, float) { return 3.0f - std::abs(x - 3.0f); });
  Decimator tight = make(tent, tolerance_params(0.01));
  Decimator loose = make(tent, tolerance_params(10));
  const uint32_t ridge = 3 + 7 * 3, side = 2 + 7 * 3;
  for (Decimator* d : {&tight, &loose}) {
    const auto p = d->plan(side, ridge, 3);  // midpoint placement
    ASSERT_TRUE(p);
    EXPECT_EQ(d->validate(*p), d == &loose);
  }
  // Accepted: every owned sample point has a face to go to.
  const auto p = loose.plan(side, ridge, 3);
  ASSERT_TRUE(loose.validate(*p));
  size_t owned = 0;
  for (uint32_t f : loose.vertex_faces[side]) owned += loose.tolerance->owned_points[f].size();
  for (uint32_t f : loose.vertex_faces[ridge])
    if (std::find(loose.vertex_faces[side].begin(), loose.vertex_faces[side].end(), f) ==
        loose.vertex_faces[side].end())
      owned += loose.tolerance->owned_points[f].size();
  EXPECT_EQ(loose.tolerance->pending.size(), owned);
  loose.collapse(*p);
  size_t total = 0;
  for (uint32_t f = 0; f < loose.faces.size(); ++f) {
    if (!loose.face_alive[f]) {
      EXPECT_TRUE(loose.tolerance->owned_points[f].empty());
    }
    total += loose.tolerance->owned_points[f].size();
  }
  EXPECT_EQ(total, tent.vertices.size());
}

TEST(Validate, ReassignmentMatchesTheNearestFaceByPlainMeasure) {
  // Every sample point of the faces around a collapse goes to the first of
  // the nearest faces after it, measured face by face without any skipping:
  // on a waved surface half decimated (faces owning many points, points on
  // shared edges and corners), for every edge and placement the check takes.
  const TriMesh waved = scan_test::grid(14, 14, 1.0f, [](float x, float y) {
    return 0.6f * std::sin(0.9f * x) * std::cos(0.7f * y) + (x > 6.5f ? 0.8f : 0.0f);
  });
  size_t accepted = 0, refused = 0;
  for (double t : {0.05, 0.3}) {
    Decimator d = make(waved, tolerance_params(t));
    d.run(waved.faces.size() / 2, kInfd);
    const Tolerance& tol = *d.tolerance;
    for (uint32_t a = 0; a < d.verts.size(); ++a) {
      if (!d.verts[a].alive) continue;
      std::vector<uint32_t> around;
      neighbours(d.vertex_faces, d.faces, a, around);
      for (uint32_t b : around)
        for (uint8_t mode = 0; mode < 4; ++mode) {
          const auto p = d.plan(a, b, mode);
          std::vector<uint32_t> nk, nr;
          if (!p || !d.check_shape(*p, nk, nr)) continue;
          const bool ok = d.validate(*p);
          const Vec3d& pk = d.verts[p->keep].position;
          const bool moved = p->position != pk;
          const qv_mesh::Vec3f at{float(p->position[0] + d.centre[0]), float(p->position[1] + d.centre[1]),
                                  float(p->position[2] + d.centre[2])};
          if (moved && !tol.bvh->closest_point(at, tol.search_radius)) {
            EXPECT_FALSE(ok);
            continue;
          }
          // The plain measure over the faces the check built.
          std::vector<std::pair<uint32_t, uint32_t>> want;
          bool within = true;
          for (uint32_t v : {p->keep, p->remove})
            for (uint32_t f : d.vertex_faces[v]) {
              const Face& tri = d.faces[f];
              const bool has_keep = std::find(tri.begin(), tri.end(), p->keep) != tri.end();
              if (v == p->remove && has_keep) continue;
              for (uint32_t s : tol.owned_points[f]) {
                double best = kInfd;
                uint32_t face = kNone;
                for (const NewFace& g : d.new_faces) {
                  const double e = point_triangle_dist2((*tol.points)[s], g.corners[0], g.corners[1], g.corners[2]);
                  if (e < best) {
                    best = e;
                    face = g.face;
                  }
                }
                within = within && best <= tol.tolerance2;
                want.emplace_back(s, face);
              }
            }
          ASSERT_EQ(ok, within) << a << " " << b << " " << int(mode);
          if (ok) {
            EXPECT_EQ(tol.pending, want);
            ++accepted;
          } else {
            ++refused;
          }
        }
    }
  }
  EXPECT_GT(accepted, 500u);
  EXPECT_GT(refused, 500u);
}

// ---- Collapse and serial run ----

TEST(Run, CollapseKeepsTablesConsistent) {
  const TriMesh m = flat_grid(5, 5);
  Decimator d = make(m, ratio_params(0.5));
  const auto p = d.plan(7, 8, 0);
  ASSERT_TRUE(p && d.validate(*p));
  const size_t before = d.live_faces;
  d.collapse(*p);
  EXPECT_EQ(d.live_faces, before - 2);
  EXPECT_FALSE(d.verts[8].alive);
  EXPECT_EQ(d.merged_into[8], 7u);
  EXPECT_EQ(d.verts[7].stamp, 1u);
  EXPECT_EQ(d.collapses, 1u);
  size_t live = 0;
  for (uint32_t f = 0; f < d.faces.size(); ++f) {
    if (!d.face_alive[f]) continue;
    ++live;
    for (uint32_t v : d.faces[f]) {
      EXPECT_NE(v, 8u);
      EXPECT_EQ(std::count(d.vertex_faces[v].begin(), d.vertex_faces[v].end(), f), 1);
    }
  }
  EXPECT_EQ(live, d.live_faces);
  // A border edge removes one face.
  const auto b = d.plan(1, 2, 0);
  ASSERT_TRUE(b && d.validate(*b));
  d.collapse(*b);
  EXPECT_EQ(d.live_faces, before - 3);
}

// Staleness is read from the low bits of the stamps: stamps that start near
// the top of their range and wrap during the run (the high bit set on a live
// vertex, sums past 2^32) take the same collapses, serially and in batches.
TEST(Run, CollapseFromTheShapeListsMatchesTheWalk) {
  // Keep's neighbours after a collapse, taken from the lists check_shape
  // filled, against the walk over its new faces, for every edge that passes
  // the checks: on a patch with a border, half decimated (mixed valences),
  // and on a grid with a triangle hung from its corner vertex, whose edge
  // away from the corner leaves that corner out of keep's ring.
  const TriMesh patch = scan_patch(12, 0.25f, 0.004f, 3);
  TriMesh hung = flat_grid(2, 2);
  hung.vertices.push_back({3.0f, 2.5f, 0.0f});
  hung.vertices.push_back({2.5f, 3.0f, 0.0f});
  hung.faces.push_back({8, 9, 10});
  size_t checked = 0, dropped = 0;
  for (const TriMesh* m : std::initializer_list<const TriMesh*>{&patch, &hung}) {
    Decimator base = make(*m, ratio_params(0.5));
    if (m == &patch) base.run(m->faces.size() / 2, kInfd);
    for (uint32_t a = 0; a < base.verts.size(); ++a) {
      if (!base.verts[a].alive) continue;
      std::vector<uint32_t> around;
      neighbours(base.vertex_faces, base.faces, a, around);
      for (uint32_t b : around) {
        const auto p = base.plan(a, b, 0);
        if (!p || !base.validate(*p)) continue;
        Decimator walked = base, listed = base;
        walked.collapse(*p);
        listed.validate(*p);
        listed.collapse(*p, listed.scratch_a, listed.scratch_b);
        ASSERT_EQ(listed.scratch_c, walked.scratch_a) << a << " " << b;
        ASSERT_EQ(listed.key_scratch, walked.key_scratch) << a << " " << b;
        std::vector<uint32_t> nk, nr, shared;
        base.check_shape(*p, nk, nr);
        std::set_intersection(nk.begin(), nk.end(), nr.begin(), nr.end(), std::back_inserter(shared));
        for (uint32_t o : shared)
          dropped += !std::binary_search(walked.scratch_a.begin(), walked.scratch_a.end(), o);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100u);
  EXPECT_GT(dropped, 0u);
}

TEST(Run, StampsNearTheirRangeTakeTheSameCollapses) {
  const TriMesh m = scan_patch(60, 0.2f, 0.004f, 9);
  const DecimateParams p = ratio_params(0.05);
  const size_t target = size_t(std::ceil(double(m.faces.size()) * *p.ratio));
  auto run = [&](uint32_t first_stamp, bool speculate) {
    Decimator d = make(m, p);
    for (size_t v = 0; v < d.verts.size(); ++v) d.verts[v].stamp = first_stamp + uint32_t(v % 7);
    d.speculate = speculate;
    tbb::task_arena arena(speculate ? 8 : 1);
    Decimation out;
    arena.execute([&] {
      d.run(target, p.max_error);
      out = std::move(d).finish(m);
    });
    return out;
  };
  const Decimation plain = run(0, false);
  EXPECT_GT(plain.collapses, 100u);
  for (uint32_t first : {0x3FFFFFF0u, 0x7FFFFFFCu, 0xFFFFFFF0u})
    for (bool speculate : {false, true})
      EXPECT_TRUE(same(plain, run(first, speculate))) << std::hex << first << " " << speculate;
}

// A key pushed by a collapse pops before the next key of the queue when it
// lies below it, even when that one was taken out ahead. On a flat grid with
// zero quadrics every key costs the same and pops in index order; with all
// but 8, 10, 16 and 17 locked the keys are (8, 16), (10, 17) and (16, 17).
// Collapsing (8, 16) pushes (8, 17), which comes before (10, 17).
TEST(Run, KeysPushedBelowTheNextKeyPopFirst) {
  const TriMesh m = flat_grid(6, 6);
  DecimateParams p = ratio_params(0.5);
  p.keep_boundary = false;
  Decimator d = make(m, p);
  for (auto& q : d.quadrics) q = Quadric{};
  for (uint32_t v = 0; v < d.verts.size(); ++v) d.verts[v].locked = v != 8 && v != 10 && v != 16 && v != 17;
  tbb::task_arena one(1);
  one.execute([&] { d.run(d.live_faces - 4, kInfd); });
  EXPECT_EQ(d.collapses, 2u);
  EXPECT_EQ(d.merged_into[16], 8u);
  EXPECT_EQ(d.merged_into[17], 8u);
  EXPECT_EQ(d.merged_into[10], 10u);
}

TEST(Run, StopsAtTargetOrErrorLimit) {
  const TriMesh m = scan_patch(10, 1.0f, 0.05f, 2);
  Decimator d = make(m, ratio_params(0.5));
  d.run(m.faces.size(), kInfd);  // already at the target
  EXPECT_TRUE(d.dirty.empty());
  EXPECT_EQ(d.collapses, 0u);
  d.run(0, -1.0);  // every cost is above the limit
  EXPECT_EQ(d.collapses, 0u);
  // Later runs seed only the vertices touched since: none here.
  d.run(100, kInfd);
  EXPECT_EQ(d.collapses, 0u);
  Decimator e = make(m, ratio_params(0.5));
  e.run(100, kInfd);
  EXPECT_EQ(e.live_faces, 100u);
}

TEST(Decimate, RatioTargets) {
  // Three faces at ratio 0.5 give the target 2.
  const TriMesh fan({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5f, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
  const auto half = decimate(fan, ratio_params(0.5));
  ASSERT_TRUE(half);
  EXPECT_LE(half->mesh.faces.size(), 2u);

  const TriMesh m = scan_patch(12, 1.0f, 0.05f, 3);
  for (double r : {0.5, 0.25, 1e-9}) {
    const auto d = decimate(m, ratio_params(r));
    ASSERT_TRUE(d);
    const size_t target = size_t(std::ceil(double(m.faces.size()) * r));
    EXPECT_LE(d->mesh.faces.size(), std::max<size_t>(target + 1, 1));
    EXPECT_TRUE(scan_test::is_manifold(d->mesh));
    ASSERT_EQ(d->vertex_map.size(), m.vertices.size());
    for (uint32_t v : d->vertex_map) EXPECT_TRUE(v == kNone || v < d->mesh.vertices.size());
  }
  // A 50 % reduction gets there: 288 faces to 144.
  EXPECT_EQ(decimate(m, ratio_params(0.5))->mesh.faces.size(), 144u);
}

TEST(Decimate, RatioOneDropsDeadFacesOnly) {
  TriMesh m = flat_grid(3, 3);
  m.vertices.push_back({9, 9, 9});                  // used only by a dead face
  m.faces.push_back({16, 16, 0});
  m.vertex_colors = std::vector<qv_mesh::Rgba>(m.vertices.size(), {1, 2, 3, 4});
  m.normals = std::vector<Vec3f>(m.vertices.size(), {0, 0, 0});
  const auto d = decimate(m, ratio_params(1));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->collapses, 0u);
  EXPECT_EQ(d->mesh.faces.size(), 18u);
  EXPECT_EQ(d->mesh.vertices.size(), 16u);
  EXPECT_EQ(d->vertex_map[16], kNone);
  EXPECT_TRUE(d->mesh.vertex_colors.has_value());
  ASSERT_TRUE(d->mesh.normals.has_value());
  EXPECT_EQ((*d->mesh.normals)[0], (Vec3f{0, 0, 1}));  // recomputed
  EXPECT_FALSE(d->mesh.face_labels.has_value());

  // Every face dead: nothing left, every vertex unmapped.
  const TriMesh dead({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 1, 0}});
  const auto e = decimate(dead, ratio_params(0.5));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->mesh.faces.empty() && e->mesh.vertices.empty());
  EXPECT_EQ(e->vertex_map, (std::vector<uint32_t>{kNone, kNone}));
}

TEST(Decimate, InputErrors) {
  const TriMesh m = flat_grid(2, 2);
  struct Case {
    DecimateParams p;
    const char* text;
  };
  auto with = [](auto f) {
    DecimateParams p = ratio_params(0.5);
    f(p);
    return p;
  };
  const Case cases[] = {
      {with([](auto& p) { p.ratio = 0.0; }), "invalid input: ratio 0 not in (0, 1]"},
      {with([](auto& p) { p.ratio = -0.0; }), "invalid input: ratio -0 not in (0, 1]"},
      {with([](auto& p) { p.ratio = std::nextafter(1.0, 2.0); }),
       "invalid input: ratio 1.0000000000000002 not in (0, 1]"},
      {with([](auto& p) { p.ratio = kNaNd; }), "invalid input: ratio NaN not in (0, 1]"},
      {with([](auto& p) { p.tolerance = -1.0; }), "invalid input: tolerance -1 invalid"},
      {with([](auto& p) { p.tolerance = kNaNd; }), "invalid input: tolerance NaN invalid"},
      {with([](auto& p) { p.tolerance = kInfd; }), "invalid input: tolerance inf invalid"},
      {with([](auto& p) { p.tolerance = -0.0; }), "ok"},
      {with([](auto& p) { p.max_error = kInfd; }), "ok"},
      {with([](auto& p) { p.max_error = -1; }),
       "invalid input: max_error, boundary_weight, max_normal_angle_deg and max_edge must be numbers (>= 0)"},
      {with([](auto& p) { p.boundary_weight = -0.5; }),
       "invalid input: max_error, boundary_weight, max_normal_angle_deg and max_edge must be numbers (>= 0)"},
      {with([](auto& p) { p.max_edge = kNaNd; }),
       "invalid input: max_error, boundary_weight, max_normal_angle_deg and max_edge must be numbers (>= 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(decimate(m, c.p)), c.text);

  // No faces before non-finite vertices; an index out of range before both.
  const TriMesh empty({{kNaNd, 0, 0}}, {});
  EXPECT_EQ(error_text(decimate(empty, ratio_params(0.5))), "invalid input: mesh has no triangles");
  TriMesh bad = m;
  bad.faces.clear();
  bad.faces.push_back({0, 1, 99});
  EXPECT_EQ(decimate(bad, ratio_params(0.5)).error().kind, qv_geom::GeomErrorKind::Mesh);
  TriMesh nan = m;
  nan.vertices[4][1] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_text(decimate(nan, ratio_params(0.5))), "invalid input: vertex not finite");
}

TEST(Decimate, DistinctReferenceChecks) {
  const TriMesh m = scan_patch(5, 1.0f, 0.01f, 4);
  const TriMesh copy = m;
  DecimateParams p = ratio_params(0.5);
  EXPECT_EQ(error_text(decimate_against(m, copy, p)), "ok");
  TriMesh moved = m;
  moved.vertices[3][2] += 1e-6f;
  EXPECT_EQ(error_text(decimate_against(m, moved, p)),
            "invalid input: a vertex lies farther than the tolerance from the reference");
  p.tolerance = 1e-5;
  EXPECT_EQ(error_text(decimate_against(m, moved, p)), "ok");
  TriMesh nan = m;
  nan.vertices[0][0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(error_text(decimate_against(m, nan, p)),
            "invalid input: a vertex lies farther than the tolerance from the reference");
  TriMesh more = m;
  more.vertices.push_back({0, 0, 0});
  EXPECT_EQ(error_text(decimate_against(m, more, p)), "invalid input: the reference must have the triangles of the mesh");
  TriMesh turned = m;
  std::swap(turned.faces[2][0], turned.faces[2][1]);
  EXPECT_EQ(error_text(decimate_against(m, turned, p)),
            "invalid input: the reference must have the triangles of the mesh");
}

TEST(Decimate, AttributesFollowSurvivors) {
  TriMesh m = scan_patch(10, 1.0f, 0.02f, 5);
  m.vertex_labels = std::vector<uint16_t>(m.vertices.size());
  m.face_labels = std::vector<uint16_t>(m.faces.size());
  for (uint32_t v = 0; v < m.vertices.size(); ++v) (*m.vertex_labels)[v] = m.vertices[v][0] < 4.5f ? 3 : 4;
  for (uint32_t f = 0; f < m.faces.size(); ++f) (*m.face_labels)[f] = uint16_t(f);
  const auto d = decimate(m, ratio_params(0.3));
  ASSERT_TRUE(d);
  const TriMesh& r = d->mesh;
  ASSERT_TRUE(r.vertex_labels && r.face_labels);
  // Each output vertex carries the label of an input vertex mapped to it, and
  // a collapse never joined two labels.
  for (uint32_t v = 0; v < m.vertices.size(); ++v)
    if (d->vertex_map[v] != kNone) {
      EXPECT_EQ((*r.vertex_labels)[d->vertex_map[v]], (*m.vertex_labels)[v]);
    }
  // Face labels are those of surviving input faces, in ascending order.
  EXPECT_TRUE(std::is_sorted(r.face_labels->begin(), r.face_labels->end()));
}

// A tolerance run stays within the tolerance of the reference both ways and
// keeps an open manifold patch manifold with its border in place.
TEST(Decimate, WithinToleranceAndManifold) {
  const TriMesh m = scan_patch(30, 0.5f, 0.005f, 6);
  for (double t : {0.01, 0.05}) {
    const auto d = decimate(m, tolerance_params(t));
    ASSERT_TRUE(d);
    EXPECT_LT(d->mesh.faces.size(), m.faces.size() / 2);
    EXPECT_TRUE(scan_test::is_manifold(d->mesh));
    EXPECT_LE(scan_test::directed_distance(m, d->mesh), t * (1 + 1e-5));
    EXPECT_LE(scan_test::directed_distance(d->mesh, m), t * (1 + 1e-5));
    EXPECT_GT(d->max_cost, 0.0);
  }
}

TEST(Decimate, NormalCapAndMidpointsRestrictFurther) {
  const TriMesh m = scan_patch(24, 0.5f, 0.003f, 7);
  DecimateParams p = tolerance_params(0.05);
  const size_t free_faces = decimate(m, p)->mesh.faces.size();
  p.max_normal_angle_deg = 2;
  p.check_midpoints = true;
  const auto capped = decimate(m, p);
  ASSERT_TRUE(capped);
  EXPECT_GT(capped->mesh.faces.size(), free_faces);
  EXPECT_LE(scan_test::two_sided_distance(m, capped->mesh), 0.05 * (1 + 1e-5));
}

// ---- Partition ----

TEST(Cells, KeysAndClamping) {
  auto unpack = [](uint64_t k) {
    return std::array<int64_t, 3>{int64_t(k >> 42) - (1 << 20), int64_t((k >> 21) & 0x1FFFFF) - (1 << 20),
                                  int64_t(k & 0x1FFFFF) - (1 << 20)};
  };
  // Centroid coordinate / size exactly 1 lies in cell 1; -0.5 in cell -1.
  EXPECT_EQ(unpack(cell_key({6, -3, 0}, 2, 0)), (std::array<int64_t, 3>{1, -1, 0}));
  EXPECT_EQ(unpack(cell_key({6, -3, 0}, 2, 0.5)), (std::array<int64_t, 3>{1, 0, 0}));
  EXPECT_EQ(unpack(cell_key({1e30, -1e30, 0}, 1, 0)), (std::array<int64_t, 3>{(1 << 20) - 1, -(1 << 20), 0}));
  const double tiny = std::numeric_limits<double>::min();
  EXPECT_EQ(unpack(cell_key({1, -1, 0}, tiny, 0)), (std::array<int64_t, 3>{(1 << 20) - 1, -(1 << 20), 0}));
  EXPECT_EQ(cell_key({0, 0, 0}, 1, 0) >> 63, 0u);
}

TEST(Cells, PartitionAndCellDecimators) {
  const TriMesh m = scan_patch(16, 1.0f, 0.01f, 8);
  DecimateParams p = tolerance_params(0.05);
  Decimator d = make(m, p);
  d.face_alive[0] = 0;  // a dead face belongs to no cell
  --d.live_faces;
  for (uint32_t v : {0u, 1u, 18u}) d.vertex_faces.erase(v, 0);
  const double size = 6.0;
  const auto part = d.partition(size, 0.0);
  size_t faces = 0;
  std::vector<int> owner(d.faces.size(), -1);
  for (size_t c = 0; c < part.cells.size(); ++c) {
    EXPECT_TRUE(std::is_sorted(part.cells[c].begin(), part.cells[c].end()));
    for (uint32_t f : part.cells[c]) owner[f] = int(c);
    faces += part.cells[c].size();
  }
  EXPECT_EQ(faces, d.live_faces);
  EXPECT_EQ(owner[0], -1);
  for (uint32_t v = 0; v < d.verts.size(); ++v) {
    bool mixed = false;
    for (uint32_t f : d.vertex_faces[v]) mixed |= owner[f] != owner[d.vertex_faces[v][0]];
    EXPECT_EQ(bool(part.seam[v]), mixed);
  }
  const auto seams0 = std::count(part.seam.begin(), part.seam.end(), 1);
  EXPECT_GT(seams0, 0);

  const Cell cell = d.cell(part.cells[0], std::vector<std::vector<uint32_t>>(part.cells[0].size()), part.seam);
  EXPECT_TRUE(std::is_sorted(cell.vertex_ids.begin(), cell.vertex_ids.end()));
  const Decimator& cd = cell.decimator;
  EXPECT_EQ(cd.live_faces, cell.face_ids.size());
  EXPECT_TRUE(cd.tolerance && cd.tolerance->bvh == d.tolerance->bvh);
  EXPECT_EQ(cd.max_valence, 16u);
  for (size_t i = 0; i < cell.vertex_ids.size(); ++i) {
    EXPECT_EQ(cd.verts[i].position, d.verts[cell.vertex_ids[i]].position);
    EXPECT_EQ(bool(cd.verts[i].locked), bool(part.seam[cell.vertex_ids[i]]));
    EXPECT_TRUE(std::is_sorted(cd.vertex_faces[i].begin(), cd.vertex_faces[i].end()));
  }
}

TEST(Cells, PartitionedRunKeepsConsistency) {
  const TriMesh m = scan_patch(40, 0.25f, 0.003f, 9);
  Decimator d = make(m, tolerance_params(0.02));
  const double size = 2.5;
  const auto seam = d.run_cells(size, 0.0, kInfd);
  size_t live = 0;
  for (uint32_t f = 0; f < d.faces.size(); ++f) {
    if (!d.face_alive[f]) continue;
    ++live;
    for (uint32_t v : d.faces[f]) EXPECT_TRUE(d.verts[v].alive);
  }
  EXPECT_EQ(live, d.live_faces);
  EXPECT_LT(live, m.faces.size());
  for (uint32_t v = 0; v < d.verts.size(); ++v) {
    EXPECT_TRUE(std::is_sorted(d.vertex_faces[v].begin(), d.vertex_faces[v].end()));
    if (seam[v]) {
      EXPECT_TRUE(d.verts[v].alive);  // seam vertices never merge inside a cell
    }
  }
  size_t owned = 0;
  for (const auto& l : d.tolerance->owned_points) owned += l.size();
  EXPECT_EQ(owned, m.vertices.size());
  const size_t after_first = d.collapses;
  d.run_cells(size, 0.5, kInfd);
  EXPECT_GT(d.collapses, after_first);  // the second pass works on the first pass's seams
  const Decimation r = std::move(d).finish(m);
  EXPECT_TRUE(scan_test::is_manifold(r.mesh));
  EXPECT_LE(scan_test::two_sided_distance(m, r.mesh), 0.02 * (1 + 1e-5));
}

// The run is chosen by the live face count: 65,536 live faces and no target
// take the partitioned run, one face fewer the serial run.
TEST(Decimate, PartitionThreshold) {
  TriMesh big = scan_test::grid(128, 256, 0.2f, [](float x, float y) { return 0.02f * std::sin(x * 3 + y); });
  ASSERT_EQ(big.faces.size(), 65536u);
  TriMesh less = big;
  less.faces.back() = {0, 0, 1};  // dead: 65,535 live faces
  DecimateParams p = tolerance_params(0.005);
  p.tolerance.reset();
  p.max_error = 3e-7;  // few collapses keep the test quick
  auto by_hand = [&](const TriMesh& m, bool partitioned) {
    Decimator d = make(m, p);
    if (partitioned) d.run_partitioned(p.max_error);
    else d.run(0, p.max_error);
    return std::move(d).finish(m);
  };
  const Decimation serial = by_hand(big, false), parted = by_hand(big, true);
  ASSERT_FALSE(same(serial, parted));
  EXPECT_TRUE(same(*decimate(big, p), parted));
  EXPECT_TRUE(same(*decimate(less, p), by_hand(less, false)));
  // A face target always runs serially.
  p.target_faces = 60000;
  Decimator d = make(big, p);
  d.run(60000, p.max_error);
  EXPECT_TRUE(same(*decimate(big, p), std::move(d).finish(big)));
}

TEST(Decimate, SameBitsForAnyThreadCount) {
  const TriMesh m = scan_patch(40, 0.25f, 0.004f, 10);
  DecimateParams serial = ratio_params(0.2);
  const auto a = qv_jobs::under_thread_counts([&] { return *decimate(m, serial); });
  EXPECT_TRUE(same(a[0], a[1]) && same(a[0], a[2]));
  // The partitioned path, with several cells and a tolerance.
  const auto b = qv_jobs::under_thread_counts([&] {
    Decimator d = make(m, tolerance_params(0.02));
    d.run_partitioned(kInfd);
    return std::move(d).finish(m);
  });
  EXPECT_TRUE(same(b[0], b[1]) && same(b[0], b[2]));
  EXPECT_GT(b[0].collapses, 0u);
}

// A vertex's ring planned at once gets the keys of its edges planned one by
// one, in either view: edges with a locked end (none), a pinned one or a
// border end kept against an inner one (anchored, at either end of the
// edge's order), ends of two labels (none), and free ones.
TEST(Plan, RingPlannedAtOnceGetsItsEdgesKeys) {
  Decimator d = make(scan_patch(8, 0.2f, 0.004f, 4), ratio_params(0.5));
  d.keep_boundary = true;
  d.verts[10].locked = 1;
  d.verts[20].pinned = 1;
  d.verts[41].pinned = 1;
  d.labels = std::vector<uint16_t>(d.verts.size(), 0);
  (*d.labels)[33] = 1;
  size_t keys = 0;
  for (uint32_t k = 0; k < d.verts.size(); ++k) {
    std::vector<uint32_t> ring;
    neighbours(d.vertex_faces, d.faces, k, ring);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t n : ring) edges.emplace_back(std::min(k, n), std::max(k, n));
    const AfterCollapse after{d, k, scale(d.verts[k].position, 0.9), d.quadrics[k] + d.quadrics[(k + 1) % d.verts.size()],
                              k % 2 == 0, d.verts[k].stamp + 1};
    auto check = [&](const auto& view) {
      std::vector<Key> alone, around;
      plan_keys_in(d, view, edges, alone);
      KeyPlanner planner(d);
      planner.add_around(view, k, ring, around);
      planner.finish();
      std::sort(alone.begin(), alone.end());
      std::sort(around.begin(), around.end());
      EXPECT_EQ(alone, around) << k;
      keys += around.size();
    };
    check(AsIs{d});
    check(after);
  }
  EXPECT_GT(keys, 300u);
}

// The checks' neighbour lists match the insertion walk on fans around and
// past the lanes' eight faces, with corners shared between faces, corners
// in any order and faces that hold the centre twice.
TEST(Setup, FanNeighboursMatchTheWalk) {
  std::mt19937 rng(11);
  std::vector<uint32_t> want, got;
  for (int trial = 0; trial < 3000; ++trial) {
    const uint32_t nv = 4 + uint32_t(rng() % 40), v = uint32_t(rng() % nv);
    auto corner = [&] { return uint32_t(rng() % nv); };
    const size_t n_faces = rng() % 13;
    std::vector<Face> faces;
    for (size_t i = 0; i < n_faces; ++i) {
      Face t = {v, corner(), corner()};
      if (rng() % 8 != 0) {
        while (t[1] == v) t[1] = corner();
        while (t[2] == v) t[2] = corner();
      }
      std::rotate(t.begin(), t.begin() + rng() % 3, t.end());
      faces.push_back(t);
    }
    FaceLists lists;
    lists.assign(nv, faces, {});
    neighbours(lists, faces, v, want);
    got.assign(5, 7);
    fan_neighbours(lists, faces, v, got);
    ASSERT_EQ(got, want) << "trial " << trial;
  }
}

// Batches prepared in parallel take exactly the serial loop's collapses: on
// ties (a flat grid pops neighbouring keys one after another, so most of a
// batch reads what an earlier collapse wrote), with refusals that fall back to
// the ends or the midpoint, with labels, when a cost limit stops the run
// inside a batch, and on a patch large enough that most collapses of a batch
// are made side by side.
TEST(Run, BatchesTakeTheSerialCollapses) {
  TriMesh labelled = scan_patch(60, 0.2f, 0.004f, 5);
  labelled.vertex_labels = std::vector<uint16_t>(labelled.vertices.size(), 1);
  for (size_t v = 0; v < labelled.vertices.size(); ++v)
    if (labelled.vertices[v][0] + 0.5f * labelled.vertices[v][1] < 6.0f) (*labelled.vertex_labels)[v] = 2;
  DecimateParams capped = ratio_params(0.3);
  capped.max_valence = 7;
  capped.max_edge = 0.6;
  DecimateParams limited = ratio_params(0.01);
  limited.max_error = 2e-5;
  const struct {
    const char* name;
    TriMesh mesh;
    DecimateParams params;
  } cases[] = {
      {"scan patch to 2 %", scan_patch(60, 0.2f, 0.004f, 4), ratio_params(0.02)},
      {"flat grid", flat_grid(50, 50, 0.1f), ratio_params(0.1)},
      {"valence and edge caps", scan_patch(50, 0.2f, 0.01f, 6), capped},
      {"labels", labelled, ratio_params(0.05)},
      {"cost limit", scan_patch(50, 0.2f, 0.004f, 7), limited},
      // Keys far apart: runs of collapses are made side by side.
      {"large patch", scan_patch(300, 0.1f, 0.004f, 8), ratio_params(0.05)},
  };
  for (const auto& c : cases) {
    const size_t target = size_t(std::ceil(double(c.mesh.faces.size()) * *c.params.ratio));
    auto run = [&](bool speculate) {
      Decimator d = make(c.mesh, c.params);
      d.speculate = speculate;
      d.run(target, c.params.max_error);
      return std::move(d).finish(c.mesh);
    };
    tbb::task_arena one(1), eight(8);
    Decimation serial, batched;
    one.execute([&] { serial = run(false); });
    eight.execute([&] { batched = run(true); });
    EXPECT_GT(serial.collapses, 100u) << c.name;
    EXPECT_TRUE(same(serial, batched)) << c.name << ": " << serial.collapses << " vs " << batched.collapses;
  }
}
